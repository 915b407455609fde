// Exit-time closing of standard output and standard error.
#pragma once

#include <cstdio>

// Registered with atexit: reports "write error" and forces status 1 when
// standard output could not be written.
void finish_stdout();

// 0, or -1 with errno describing the failure (0 when only the stream's
// error indicator shows lost output). The stream is closed in every case.
int close_output_stream(FILE *stream);
