// SPDX-License-Identifier: MIT
// A run whose threads the system refuses, as one out of threads does: the
// fault library fails every pthread_create after the first few. The run
// gives the same lines and status as with one job, tries no refused thread
// again, and its printing thread hashes what no worker will: a worker
// that never started is not counted as one that will take files.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include "robust/observed_run.h"
#include "support/cli_case.h"
#include "support/vectors.h"
#include "support/workers_possible.h"

namespace {

// A wait that must end at once, but that the fault would make last.
constexpr double at_once = 10;

class worker_start_test : public observed_run_test {
protected:
    void SetUp() override
    {
        observed_run_test::SetUp();
        write_file("big1", vector_message(large_vector_bytes));
        write_file("big2", vector_message(large_vector_bytes));
        for (size_t i = 0; i < small.size(); i++)
            write_file(small[i], vector_message(i));
    }

    std::vector<std::string> args(const char *jobs) const
    {
        std::vector<std::string> all = {"-j", jobs, "big1", "big2"};
        all.insert(all.end(), small.begin(), small.end());
        return all;
    }

    std::string lines() const
    {
        const std::string large = vector_digest(64, large_vector_bytes);
        std::string all = large + "  big1\n" + large + "  big2\n";
        for (size_t i = 0; i < small.size(); i++)
            all += vector_digest(64, i) + "  " + small[i] + "\n";
        return all;
    }

    // The threads the run was refused, from the fault library's log.
    size_t refused() const
    {
        const std::string log = fault_log(), refusal = "pthread_create thread\n";
        size_t count = 0;
        for (size_t at = log.find(refusal); at != std::string::npos;
             at = log.find(refusal, at + refusal.size()))
            count++;
        return count;
    }

    // The first read of big1 or big2 by a worker held until the file
    // "release" is made, every thread after `threads` refused, one message at a time
    // (with lanes, a worker would take the small files along with big).
    program_run held_run(const char *jobs, const char *threads) const
    {
        return gravik_run(args(jobs), {"GRAVIK_FAULT_CALL=held-read", "GRAVIK_FAULT_NAME=big",
                                      "GRAVIK_FAULT_HOLD=" + path("release"),
                                      std::string("GRAVIK_FAULT_THREADS=") + threads,
                                      "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX512F"});
    }

    const std::vector<std::string> small = {"s1", "s2", "s3", "s4"};
};

// `gravik -j N big1 big2 s1 s2 s3 s4` on up to three processors, with no
// thread to be had: the lines and the status are those of one job, and the first
// worker, wanted at the turn of the large file big1, is tried once (none
// is tried again). Catches a failed start that leaves the worker counted as
// startable, or as awake, either of which tries a thread again.
TEST_F(worker_start_test, a_refused_thread_is_tried_once_and_the_run_goes_on)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    affinity_scope scope(first_processors(3));
    expect_result(run_program(gravik_run(args("1"))), {{}, lines(), "", 0});
    write_file("release", "");
    for (const char *jobs : {"2", "4", "0"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        write_file("fault-log", "");
        expect_result(run_program(held_run(jobs, "0")), {{}, lines(), "", 0});
        EXPECT_EQ(refused(), 1u) << fault_log();
    }
}

// `gravik -j 4 big1 big2 s1 s2 s3 s4` on three processors, where the plan
// is two workers, with the first worker held at its read of whichever
// large file it takes and the second worker refused: the printing thread
// hashes the other large file, and then every small file itself, since no
// other thread will. The second worker is tried once. Should the printing
// thread take both large files before the worker begins (on a loaded
// machine), nothing is held: the run is checked and made again, up to ten
// times. Catches a refused thread left
// counted as awake, whose share of the waiting files the printing thread
// leaves to it: the last small file waits for the held worker.
TEST_F(worker_start_test, the_printing_thread_hashes_what_a_refused_worker_would_have)
{
    const cpu_set_t three = first_processors(3);
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    if (CPU_COUNT(&three) < 3)
        GTEST_SKIP() << "fewer than three processors in the affinity mask: no second worker to "
                        "be refused";
    affinity_scope scope(three);
    std::vector<std::string> small_paths;
    for (const auto &name : small)
        small_paths.push_back(path(name));
    for (int runs = 1;; runs++) {
        SCOPED_TRACE("run " + std::to_string(runs));
        write_file("fault-log", "");
        unlink(path("release").c_str());
        file_watch watch;
        for (const auto &name : small_paths)
            watch.add(name, IN_CLOSE_NOWRITE);
        running_program running = start_program(held_run("4", "1"));
        bool held = await_fault_log("held big", 2);
        if (held || runs == 10) {
            EXPECT_TRUE(held) << "the first worker never took a large file, in ten runs";
            EXPECT_TRUE(watch.await_all(small_paths, at_once))
                << "a small file was left to a worker while the only one was held at big";
        }
        write_file("release", "");
        expect_result(finish_program(&running, ""), {{}, lines(), "", 0});
        if (held || runs == 10) {
            EXPECT_EQ(refused(), 1u) << fault_log();
            break;
        }
    }
}

}  // namespace
