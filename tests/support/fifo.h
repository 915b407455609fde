// SPDX-License-Identifier: MIT
// Writing to a FIFO that the program under test reads: a hold the test
// releases, or input in pieces whose ends the program must see.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// Opens the FIFO for writing once a reader has it open; -1 when none has
// within `seconds`, so that a program that never opens it fails the test
// rather than hanging it. The descriptor blocks on writes.
int open_fifo_once_read(const std::string &fifo, double seconds);

// The bytes a pipe holds before its writer waits (64 KiB on Linux unless
// changed); 0 when no pipe can be made.
size_t pipe_capacity();

// Writes every byte; false on a failed write.
bool write_all(int fd, const std::string &bytes);

// Opens the FIFO once read, writes the bytes and closes it, so that the
// reader sees them and then the end of the file.
bool write_fifo(const std::string &fifo, const std::string &bytes, double seconds);

// Waits until process `pid` holds no descriptor on `path` (the reader of
// a FIFO has closed it), or `seconds` pass; true when it holds none.
bool await_closed_by(pid_t pid, const std::string &path, double seconds);
