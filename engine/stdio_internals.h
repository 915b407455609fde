// SPDX-License-Identifier: MIT
// Stream operations that need to see inside the C library's FILE.
#pragma once

#include <cstdio>

// fflush that, for a reading stream, also drops pushed-back characters and
// moves the descriptor's offset back to the stream's position.
int flush_stream(FILE *stream);

// True when nothing is waiting in the stream's read or write buffer and it
// keeps no pushed-back characters.
bool holds_no_buffered_data(const FILE *stream);

// The bytes a reading stream holds read and not yet taken: *bytes points at
// the first of them, the result is their count.
size_t buffered_input(const FILE *stream, const char **bytes);
