// SPDX-License-Identifier: MIT
#include "robust/observed_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include "support/fifo.h"
#include "support/sanitizer.h"
#include "support/vectors.h"

namespace {

using std::chrono::steady_clock;

// Runs the program with a fault library preloaded and watches it from outside, through that
// library's log, /proc and inotify. A test builds a run with gravik_run, starts it, and then polls
// for what it expects until a deadline on the steady clock, which changes of the system time don't
// move. For a look at a run in mid-output, make_held_files has to come first, then held_files for
// the arguments and view_while_held for the numbers.
steady_clock::time_point after(double seconds)
{
    return steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                     std::chrono::duration<double>(seconds));
}

}  // namespace

program_run observed_run_test::gravik_run(const std::vector<std::string> &args,
                                          const std::vector<std::string> &settings) const
{
    program_run run;
    run.argv = {"gravik"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.cwd = dir;
    // Ahead of a sanitizer's runtime, whose calls it then makes.
    run.env = {"LC_ALL=C", std::string("LD_PRELOAD=") + GRAVIK_FAULT_SHIM,
               "ASAN_OPTIONS=verify_asan_link_order=0", "GRAVIK_FAULT_LOG=" + path("fault-log")};
    run.env.insert(run.env.end(), settings.begin(), settings.end());
    return run;
}

std::string observed_run_test::fault_log() const
{
    // The log may not exist yet, which reads as empty.
    return access(path("fault-log").c_str(), F_OK) == 0 ? read_file("fault-log") : "";
}

bool observed_run_test::await_fault_log(const std::string &text, double seconds) const
{
    for (auto give_up = after(seconds); steady_clock::now() < give_up;
         std::this_thread::sleep_for(std::chrono::milliseconds(2)))
        if (fault_log().find(text) != std::string::npos)
            return true;
    // A last look, for text that arrived during the final sleep.
    return fault_log().find(text) != std::string::npos;
}

void observed_run_test::make_held_files()
{
    write_file("big", vector_message(300 << 10));
    mkdir(path("held").c_str(), 0755);
    // Lines at -l 512: the digest, two blanks, the name. Beyond the pipe,
    // the largest block of output the program may hold.
    const std::string stem = "held/" + std::string(200, 'n');
    // 128 + 2 + 205 + 4 + 1 = 340 bytes. With a pipe of 65536 bytes the loop makes 386 names,
    // whose lines come to 131240 bytes, just over the 131072 of pipe and block together.
    size_t line_bytes = 128 + 2 + stem.size() + 4 + 1;
    for (size_t i = 0; i < (pipe_capacity() + 65536) / line_bytes + 1; i++) {
        // Counting from 1000 keeps the number at the four digits reckoned above.
        held_names.push_back(stem + std::to_string(1000 + i));
        // Hard links, so the many names take no further room for data.
        ASSERT_EQ(link(path("big").c_str(), path(held_names.back()).c_str()), 0);
    }
}

std::vector<std::string> observed_run_test::held_files() const
{
    // "big" goes first, so workers start at once. Without make_held_files before, it is the only
    // file.
    std::vector<std::string> files = {"-l", "512", "big"};
    files.insert(files.end(), held_names.begin(), held_names.end());
    return files;
}

observed_run_test::held_view observed_run_test::view_while_held(const program_run &run) const
{
    running_program running = start_program(run);
    EXPECT_TRUE(await_blocked_output(&running, 20)) << "the run was never held in a write";
    // Threads and memory are read while the run is stuck in its write; finish_program comes after
    // them, since the run can then go on and end.
    held_view view{thread_count(running), 0};
    std::ifstream statm("/proc/" + std::to_string(running.pid) + "/statm");
    // The first field of statm is the total program size in pages, hence the multiplication.
    statm >> view.mapped;
    view.mapped *= static_cast<size_t>(sysconf(_SC_PAGESIZE));
    program_result result = finish_program(&running, "");
    EXPECT_EQ(result.status, 0) << result.err;
    return view;
}

int workers_among(int threads, int threads_of_one_job)
{
    int beside = threads - threads_of_one_job;
    // With 5 threads against 1, there are 4 workers, or 3 under ThreadSanitizer. With none beside,
    // its extra thread hasn't started either, and nothing is taken off.
    return tsan_build && beside > 0 ? beside - 1 : beside;
}

cpu_set_t first_processors(int count)
{
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    // On failure the mask is empty, so CPU_COUNT gives 0.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return chosen;
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < count; cpu++)
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &chosen);
    return chosen;
}

affinity_scope::affinity_scope(const cpu_set_t &mask)
{
    // Saved before the change, for the destructor. Programs started in between inherit the
    // narrowed mask.
    EXPECT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
}

affinity_scope::~affinity_scope()
{
    EXPECT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

// Close-on-exec keeps the descriptor out of the runs a test starts.
file_watch::file_watch() : fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
{
    EXPECT_GE(fd, 0) << "inotify";
}

file_watch::~file_watch()
{
    if (fd >= 0)
        close(fd);
}

void file_watch::add(const std::string &path, unsigned events)
{
    int watch = inotify_add_watch(fd, path.c_str(), events);
    EXPECT_GE(watch, 0) << "inotify on " << path;
    // inotify gives one watch number per inode, so hard links to a file share it and an event on
    // one counts for each path added. Events from before this call aren't reported.
    watches.emplace_back(watch, path);
}

void file_watch::take_events(int timeout_ms)
{
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0)
        return;
    // Room for 64 events with the longest names, aligned so that the bytes can be read as
    // inotify_event.
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    ssize_t got = read(fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        for (const auto &[watch, path] : watches)
            if (watch == event->wd && (event->mask & IN_IGNORED) == 0)
                happened.push_back(path);
        // Events vary in length: `len` counts the name bytes that follow the fixed part.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
}

bool file_watch::seen(const std::string &path)
{
    take_events(0);
    return std::find(happened.begin(), happened.end(), path) != happened.end();
}

bool file_watch::await_all(const std::vector<std::string> &paths, double seconds)
{
    auto all_seen = [&] {
        return std::all_of(paths.begin(), paths.end(), [&](const std::string &path) {
            return std::find(happened.begin(), happened.end(), path) != happened.end();
        });
    };
    // Waits in steps of at most 10 ms, so the deadline is overrun by little. An empty `paths`
    // succeeds at once.
    for (auto give_up = after(seconds); !all_seen() && steady_clock::now() < give_up;)
        take_events(10);
    return all_seen();
}
