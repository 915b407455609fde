// SPDX-License-Identifier: MIT
// How many files are hashed at once (-j), and the worker threads for it.
#pragma once

// The processors this process may run on, at least 1 and at most max_jobs.
unsigned processors_available();

inline constexpr unsigned max_jobs = 1024;

// With more than one job, starts the workers in file_workers, and notes the
// files they leave alone; its queue stays null (files hashed one at a time)
// for one job, when a standard descriptor is closed, or when no thread can
// be started. Fewer workers start than asked for when descriptors or the
// address space would run short.
void start_file_workers(unsigned jobs);

// Ends the workers once every file has been taken back.
void stop_file_workers();
