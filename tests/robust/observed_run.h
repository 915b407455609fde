// SPDX-License-Identifier: MIT
// Runs of the built program watched from outside, as a user or an operator
// sees them: what they write and when, the threads they start, the calls
// the fault library makes fail or wait. For the tests of faults that leave
// the output of a finished run as it should be, or that show only while
// the run waits.
#pragma once

#include <sched.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

// The length of the largest message of the known-answer vectors: a file
// this long is large enough for workers to start at once for it (256 KiB
// is).
inline constexpr size_t large_vector_bytes = 1048579;

class observed_run_test : public temp_dir_test {
protected:
    // gravik with these arguments in the test's directory, the fault
    // library preloaded and set by `settings` ("GRAVIK_FAULT_CALL=read",
    // ...); its log, if it keeps one, is the file "fault-log".
    program_run gravik_run(const std::vector<std::string> &args,
                           const std::vector<std::string> &settings = {}) const;

    // The fault library's log so far.
    std::string fault_log() const;

    // Whether `text` is in the fault library's log within `seconds`.
    bool await_fault_log(const std::string &text, double seconds) const;

    // A file "big" large enough for workers to start at once, and enough
    // links to it, under names long enough that their lines fill a pipe and
    // more: a run over them is held in a write of its output once the pipe
    // is full.
    void make_held_files();
    std::vector<std::string> held_files() const;

    // The threads the run has, and the address space it maps, once held
    // in a write of its output (see make_held_files); the run must then
    // end well.
    struct held_view {
        int threads;
        size_t mapped;  // bytes
    };
    held_view view_while_held(const program_run &run) const;

    std::vector<std::string> held_names;
};

// The workers among a run's threads, given those of the run of one job:
// ThreadSanitizer's runtime starts a thread of its own with the first
// other thread.
int workers_among(int threads, int threads_of_one_job);

// The first `count` processors of this thread's affinity mask, or all of
// them when it has fewer; CPU_COUNT tells how many it got.
cpu_set_t first_processors(int count);

// Runs with this affinity mask, for the runs a test starts while it lives;
// the mask before comes back at its end.
class affinity_scope {
public:
    explicit affinity_scope(const cpu_set_t &mask);
    ~affinity_scope();
    affinity_scope(const affinity_scope &) = delete;
    affinity_scope &operator=(const affinity_scope &) = delete;

private:
    cpu_set_t before;
};

// Events of inotify on files of the test, for seeing a file opened or
// read to its end by a run without asking the run.
class file_watch {
public:
    file_watch();
    ~file_watch();
    file_watch(const file_watch &) = delete;
    file_watch &operator=(const file_watch &) = delete;

    // Watches `path` for these events (IN_OPEN, IN_CLOSE_NOWRITE, ...).
    void add(const std::string &path, unsigned events);

    // Whether every one of `paths` had one of its events within `seconds`
    // (counting those seen before); the events seen are kept.
    bool await_all(const std::vector<std::string> &paths, double seconds);

    // Whether `path` had one of its events so far.
    bool seen(const std::string &path);

private:
    void take_events(int timeout_ms);

    int fd;
    std::vector<std::pair<int, std::string>> watches;
    std::vector<std::string> happened;
};
