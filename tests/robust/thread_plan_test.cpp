// SPDX-License-Identifier: MIT
// How many threads a run starts, and how it writes, as an operator sees
// them: the threads of the process (/proc/PID/task) while the run is held
// at a FIFO or in a write of its output, and each write it makes to a pipe
// in packet mode. Affinity masks are set here, for the runs; a CPU quota
// is shown to the run by the fault library, as a cgroup tree of the
// test's making.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "robust/observed_run.h"
#include "support/cli_case.h"
#include "support/fifo.h"
#include "support/sanitizer.h"
#include "support/vectors.h"
#include "support/workers_possible.h"

namespace {

class thread_plan_test : public observed_run_test {
protected:
    // Of a run over the files of make_held_files, under a limit on its
    // address space when `limit` is not 0.
    held_view view_while_held(const std::string &jobs, const std::vector<std::string> &settings = {},
                              size_t limit = 0) const
    {
        std::vector<std::string> args = {"-j", jobs};
        const std::vector<std::string> files = held_files();
        args.insert(args.end(), files.begin(), files.end());
        program_run run = gravik_run(args, settings);
        run.address_space_limit = limit;
        return observed_run_test::view_while_held(run);
    }

    int threads_while_held(const std::string &jobs,
                           const std::vector<std::string> &settings = {}) const
    {
        return view_while_held(jobs, settings).threads;
    }

    // A tree of two directories, "tree/s1" and "tree/s2", that each hold
    // the files of make_held_files, under the same names; and those files
    // in the order a walk of the tree takes them.
    void make_held_tree()
    {
        make_held_files();
        for (const char *directory : {"tree", "tree/s1", "tree/s2"})
            ASSERT_EQ(mkdir(path(directory).c_str(), 0755), 0);
        for (const std::string directory : {"tree/s1/", "tree/s2/"})
            for (const auto &name : held_names) {
                tree_files.push_back(directory + name.substr(name.find('/') + 1));
                ASSERT_EQ(link(path(name).c_str(), path(tree_files.back()).c_str()), 0);
            }
    }

    std::vector<std::string> tree_files;
};

// Under a mask of two or three processors, a run starts no more threads
// than the mask has processors, the printing one included, whatever the
// jobs asked for. Catches a look at the threads running that lets one
// more start than there are processors.
TEST_F(thread_plan_test, no_more_threads_run_than_the_mask_has_processors)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    make_held_files();
    const int alone = threads_while_held("1");
    for (int processors : {2, 3}) {
        cpu_set_t mask = first_processors(processors);
        if (CPU_COUNT(&mask) < processors)
            break;
        affinity_scope scope(mask);
        for (const char *jobs : {"8", "0", "1024"}) {
            SCOPED_TRACE(std::to_string(processors) + " processors, -j " + jobs);
            int workers = workers_among(threads_while_held(jobs), alone);
            EXPECT_GE(workers, 1);
            EXPECT_LE(workers, processors - 1);
        }
    }
}

// A CPU quota of the process's cgroup, or of one above it, bounds the
// threads as the processors do: "200000 100000" is two processors' worth,
// however many the mask has, and a quota under one processor's starts no
// worker. Catches a quota taken as a floor instead of a ceiling.
TEST_F(thread_plan_test, a_cpu_quota_bounds_the_workers_as_processors_do)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    make_held_files();
    const int alone = threads_while_held("1");
    const cpu_set_t all = first_processors(CPU_SETSIZE);
    const struct {
        const char *cpu_max;  // of the cgroup above the process's own
        int least, most;      // workers
    } cases[] = {
        {"200000 100000\n", 1, 1},
        {"50000 100000\n", 0, 0},
        {"max 100000\n", 1, CPU_COUNT(&all) - 1},
    };
    for (const char *directory : {"cgroup", "cgroup/root", "cgroup/root/a", "cgroup/root/a/b"})
        mkdir(path(directory).c_str(), 0755);
    write_file("cgroup/cgroup", "0::/a/b\n");
    for (const auto &c : cases) {
        write_file("cgroup/root/a/cpu.max", c.cpu_max);
        for (const char *jobs : {"0", "8"}) {
            SCOPED_TRACE(std::string("cpu.max ") + c.cpu_max + "-j " + jobs);
            int workers = workers_among(
                threads_while_held(jobs, {"GRAVIK_FAULT_CGROUP=" + path("cgroup")}), alone);
            EXPECT_GE(workers, c.least);
            EXPECT_LE(workers, c.most);
        }
    }
}

// Under a limit on the address space, the workers take at most half of
// what is left when they start, and leave the rest to the printing thread.
// What a run maps before any worker starts is about what one job maps
// when held, and what each worker maps is what one more adds: with room
// for 2k + 1 workers left, at most k start. Catches workers that take all
// that is left, 2k + 1 of them where the processors allow as many.
TEST_F(thread_plan_test, workers_take_at_most_half_of_the_address_space_left)
{
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limits allow";
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    make_held_files();
    // Without the vector rows, every run hashes one message at a time: what
    // a worker maps depends on the row a run's timing at start-up chooses,
    // which may differ between the runs compared here.
    const std::vector<std::string> one_message = {"GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX512F"};
    const held_view one = view_while_held("1", one_message),
                    two = view_while_held("2", one_message),
                    four = view_while_held("4", one_message);
    const int more = four.threads - two.threads;
    // Two processors: one worker at most, nothing to tell apart.
    if (more <= 0)
        return;
    const size_t each = (four.mapped - two.mapped) / static_cast<size_t>(more);
    for (int most : {1, 2}) {
        const size_t limit = one.mapped + (2 * static_cast<size_t>(most) + 1) * each;
        SCOPED_TRACE("a limit of " + std::to_string(limit >> 10) + " KiB, " +
                     std::to_string(each >> 10) + " KiB a worker");
        int workers = workers_among(view_while_held("8", one_message, limit).threads, one.threads);
        EXPECT_GE(workers, 1);
        EXPECT_LE(workers, most);
    }
}

// Under a limit on the address space, a walk lists no directory ahead of
// it: the thread that would takes memory from the heap, for which the
// allocator may give it an arena of its own, reserving up to 64 MiB of
// what the limit leaves. So `gravik -j 2 -r tree` under a limit has the threads of
// the same run over the tree's files named one by one, and maps about the
// same, where without a limit it has one thread more. Catches a lister
// started under a limit.
TEST_F(thread_plan_test, under_a_limit_on_the_address_space_a_walk_lists_nothing_ahead)
{
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limits allow";
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    make_held_tree();
    auto view_of = [this](std::vector<std::string> args, size_t limit) {
        args.insert(args.begin(), {"-j", "2", "-l", "512"});
        program_run run = gravik_run(args);
        run.address_space_limit = limit;
        return observed_run_test::view_while_held(run);
    };
    const held_view walked = view_of({"-r", "tree"}, 0), named = view_of(tree_files, 0);
    EXPECT_EQ(walked.threads, named.threads + 1) << "no thread lists ahead without a limit";
    const size_t limit = named.mapped + (size_t{256} << 20);
    const held_view walked_under = view_of({"-r", "tree"}, limit),
                    named_under = view_of(tree_files, limit);
    EXPECT_EQ(walked_under.threads, named_under.threads);
    EXPECT_LT(walked_under.mapped, named_under.mapped + (size_t{16} << 20))
        << "the walk under the limit maps " << (walked_under.mapped >> 20) << " MiB, the files "
        << "named " << (named_under.mapped >> 20) << " MiB";
}

// `gravik -j 4 -l 8` over 640 files of 32 KiB, then a FIFO that holds the
// run where its threads are counted (its short lines fit in the pipe):
// far more than a millisecond of work for one thread, done in well under
// a second, so workers have started by then. Catches a first stretch
// alone that lasts a second, in which such a run never starts a worker.
TEST_F(thread_plan_test, a_run_of_many_small_files_starts_workers_after_its_time_alone)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    std::vector<std::string> args = {"-j", "4", "-l", "8"};
    const std::string bytes = vector_message(32768);
    for (int i = 0; i < 640; i++) {
        args.push_back(std::string("f").append(std::to_string(i)));
        write_file(args.back(), bytes);
    }
    args.push_back("hold");
    ASSERT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
    running_program running = start_program(gravik_run(args));
    int writer = open_fifo_once_read(path("hold"), 60);
    ASSERT_GE(writer, 0) << "the run never came to hold";
    EXPECT_GT(thread_count(running), 1) << "no worker started in the run up to hold";
    close(writer);
    std::string lines;
    for (size_t i = 4; i + 1 < args.size(); i++)
        lines += vector_digest(1, bytes.size()) + "  " + args[i] + "\n";
    lines += vector_digest(1, 0) + "  hold\n";
    expect_result(finish_program(&running, ""), {{}, lines, "", 0});
}

// `gravik -j 4 a b c` on tiny files starts no thread: a run that short is
// done before a thread would be worth starting. The FIFO after them holds
// the run where the threads are counted. Catches workers allowed from the
// start. A run held up for a millisecond on the way (by a loaded machine)
// may start one, as it should; so of five runs, one at least must start
// none, where with the fault every run starts some.
TEST_F(thread_plan_test, a_short_run_of_tiny_files_starts_no_thread)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    for (const char *name : {"a", "b", "c"})
        write_file(name, name);
    ASSERT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
    auto threads_at_hold = [this](const char *jobs) {
        running_program running = start_program(gravik_run({"-j", jobs, "a", "b", "c", "hold"}));
        int writer = open_fifo_once_read(path("hold"), 20);
        EXPECT_GE(writer, 0) << "the run never came to hold";
        int threads = thread_count(running);
        if (writer >= 0)
            close(writer);
        EXPECT_EQ(finish_program(&running, "").status, 0);
        return threads;
    };
    const int alone = threads_at_hold("1");
    std::vector<int> counts;
    for (int run = 0; run < 5 && (counts.empty() || counts.back() != alone); run++)
        counts.push_back(threads_at_hold("4"));
    EXPECT_EQ(counts.back(), alone) << "every run started a thread, " << testing::PrintToString(counts)
                                    << " threads where one job has " << alone;
}

// On one processor, -j writes its lines as one job does: each with a write
// of its own into a pipe, as it is ready (the same calls, and a reader
// that sees each line at once). Catches a run that plans workers, and so
// writes its lines in blocks, where no worker can run beside it.
TEST_F(thread_plan_test, on_one_processor_lines_go_out_one_write_each)
{
    std::vector<std::string> files = {"-l", "64"};
    std::string lines;
    std::vector<size_t> writes;
    for (size_t size : {0, 1, 2, 3, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000, 4096}) {
        files.push_back("f");
        files.back() += std::to_string(size);
        write_file(files.back(), vector_message(size));
        const std::string line = vector_digest(8, size) + "  " + files.back() + "\n";
        lines += line;
        writes.push_back(line.size());
    }
    affinity_scope scope(first_processors(1));
    for (const char *jobs : {"1", "8", "0"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::vector<std::string> args = {"-j", jobs};
        args.insert(args.end(), files.begin(), files.end());
        program_run run = gravik_run(args);
        run.output_packets = true;
        program_result result = run_program(run);
        EXPECT_EQ(result.out, lines);
        EXPECT_EQ(result.out_writes, writes) << "the writes of the lines, in bytes";
    }
}

// On one processor, -j walks a tree as one job does: it starts no thread
// to list the directories ahead of the walk, which could only take turns
// on the one processor with the thread that prints. The run is held in a
// write of its output, over a tree of two directories that each hold the
// files of make_held_files. Catches a run that plans workers where none
// can run beside it, and so lists ahead (its lines go out one write each
// all the same, since each file is hashed at its turn after the lines
// before it are out).
TEST_F(thread_plan_test, on_one_processor_a_walk_starts_no_thread_to_list_directories)
{
    make_held_tree();
    affinity_scope scope(first_processors(1));
    auto threads_of = [this](const char *jobs) {
        program_run run = gravik_run({"-j", jobs, "-l", "512", "-r", "tree"});
        return observed_run_test::view_while_held(run).threads;
    };
    const int alone = threads_of("1");
    for (const char *jobs : {"2", "8", "0"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        EXPECT_EQ(threads_of(jobs), alone);
    }
}

}  // namespace
