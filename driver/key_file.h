// SPDX-License-Identifier: MIT
// The key of --key-file.
#pragma once

// Reads the key from the file `name` ("-": standard input, to its end)
// into run_key: its bytes exactly as they are, 1 to 64 of them. A file
// that cannot be read, is empty or holds more ends the process with status
// 1. At most 65 bytes are read, so a file that never ends does not hold
// the run.
void read_key_file(const char *name);
