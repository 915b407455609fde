// SPDX-License-Identifier: MIT
// Exit-time closing of standard output and standard error.
#pragma once

#include <cstdio>

// Registered with atexit: wipes the key of --key-file, then closes standard
// output, then standard error. When standard output could not be written it
// reports "write error" and ends the process with exit_failure_status at
// once, whatever status was meant.
void finish_stdout();

// 0, or -1 with errno describing the failure (0 when only the stream's
// error indicator shows lost output). The stream is closed in every case;
// a close that fails with EBADF alone, with nothing pending and no earlier
// error, counts as success.
int close_output_stream(FILE *stream);
