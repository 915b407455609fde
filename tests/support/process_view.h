// SPDX-License-Identifier: MIT
// A process and those it started, as /proc shows them: whether they still
// take processor time, which tells a run that waits for nothing from one
// that works however slowly a loaded machine runs it, and what each of
// their threads waits in, which says where a run hangs.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The processes below `pid` (its children, theirs, ...), not yet waited for.
std::vector<pid_t> descendants_of(pid_t pid);

// Processor time, in clock ticks, that `pid` and every process below it
// have taken, those already waited for included; the time of the thread
// `except` (one of pid's, or 0) left out, for a thread that watches the
// others. 0 once pid is gone.
uint64_t processor_ticks_below(pid_t pid, pid_t except = 0);

// One line per thread of `pid` but `except`, each indented by `indent`:
// its number, its name, and whether it runs or what it waits in (the system
// call, and the kernel's function where it sleeps).
std::string describe_threads(pid_t pid, const std::string &indent, pid_t except = 0);

// The command line of `pid`, its arguments apart by blanks.
std::string command_line_of(pid_t pid);

// Whether `pid`, a child not yet waited for, ends within `seconds`: it is
// then a zombie, its status left for whoever waits for it.
bool ends_within(pid_t pid, double seconds);
