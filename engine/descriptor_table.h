// SPDX-License-Identifier: MIT
// A worker's own table of descriptors. Threads that share the process's
// table take its lock at every open and close, and with small files they
// spend their time waiting for it; a worker with a table of its own does
// not. Such a worker never uses a descriptor number that another thread
// made, since in its table the number means another file or none: the
// directories of a walk, which other threads open, come into it as copies
// of the same open directories, taken from the main thread's table, so
// that a directory renamed or replaced since it was listed is still the
// one that was listed.
#pragma once

struct open_directory;

// Whether the kernel gives a thread a table of its own; asked without
// changing any table.
bool own_descriptor_tables_possible();

// Gives the calling thread a table of its own that holds only descriptors
// 0, 1 and 2, and the means to copy a walk's directories into it; false,
// with the table still the process's, where it cannot be had.
bool take_own_descriptor_table();

// Descriptors a thread with a table of its own holds besides 0, 1, 2 and
// the files it reads: the means to copy directories, and the copies kept.
inline constexpr unsigned own_table_descriptors = 5;

// The descriptor through which the calling thread opens the files of
// `dir`: the directory's own where the thread uses the process's table,
// otherwise a copy in the thread's table, kept for the next files there;
// -1 when no copy can be had, and the files are left to the main thread.
int directory_fd_here(const open_directory &dir);
