// SPDX-License-Identifier: MIT
// The program's stream primitives: they keep the contracts of fopen and
// fclose (null or EOF with errno set).
#pragma once

#include <cstdio>

// fopen that never returns a stream on descriptor 0, 1 or 2.
FILE *open_input_stream(const char *name, const char *mode);

// True when reading the stream would have to wait for its writer: nothing
// is buffered and the descriptor has nothing to read yet. A regular file
// never makes a reader wait.
bool stream_would_wait(FILE *stream);

// fclose after a flush that leaves the descriptor's offset at the stream's
// logical position; the flush's error wins over the close's.
int close_stream_synced(FILE *stream);
