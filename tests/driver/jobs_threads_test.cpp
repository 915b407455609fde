// SPDX-License-Identifier: MIT
// The threads of -j, seen from outside: they start for enough large files,
// no more than the jobs and the processors allow, none on one processor
// and none while a standard descriptor is closed; and what they hold never takes from the
// printing thread the descriptors it needs for its own files and messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "parallel/hash_window.h"
#include "parallel/processors.h"
#include "support/cli_case.h"
#include "support/fifo.h"
#include "support/one_processor.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/vectors.h"
#include "support/workers_possible.h"

namespace {

class jobs_threads_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        // Names of one large file, long enough that their lines at -l 512
        // fill a pipe and more, with some buffered output besides.
        write_file("big", vector_message(large_file_bytes));
        mkdir(path("l").c_str(), 0755);
        const std::string stem = "l/" + std::string(200, 'n');
        size_t line_bytes = 128 + 2 + stem.size() + 4;
        for (size_t i = 0; i < (pipe_capacity() + 65536) / line_bytes + 1; i++) {
            names.push_back(stem + std::to_string(1000 + i));
            ASSERT_EQ(link(path("big").c_str(), path(names.back()).c_str()), 0);
        }
    }

    std::vector<std::string> operands() const
    {
        std::vector<std::string> all = {"big"};
        all.insert(all.end(), names.begin(), names.end());
        return all;
    }

    std::vector<std::string> gravik_with(const std::vector<std::string> &options) const
    {
        std::vector<std::string> argv = {"gravik"};
        argv.insert(argv.end(), options.begin(), options.end());
        const std::vector<std::string> files = operands();
        argv.insert(argv.end(), files.begin(), files.end());
        return argv;
    }

    // The threads of a run held in a write of its lines, once the pipe is full.
    int threads_of_held_run(const std::string &jobs) const
    {
        program_run run;
        run.argv = gravik_with({"-j", jobs, "-l", "512"});
        run.cwd = dir;
        running_program running = start_program(run);
        EXPECT_TRUE(await_blocked_output(&running, 20));
        int threads = thread_count(running);
        program_result result = finish_program(&running, "");
        EXPECT_EQ(result.status, 0) << result.err;
        return threads;
    }

    // A run through bash, for what it sets up before the program starts:
    // the standard descriptors its only ones, whatever the tests inherited.
    program_result run_in_shell(const std::string &setup, const std::vector<std::string> &argv,
                                const std::string &locale = "C") const
    {
        program_run run;
        run.program = "/bin/bash";
        const std::string only_standard =
            "for fd in $(ls /proc/$$/fd); do [ $fd -le 2 ] || eval \"exec $fd>&-\"; done";
        run.argv = {"bash", "-c",
                    only_standard + " && " + setup + " && exec -a gravik \"$0\" \"$@\"",
                    GRAVIK_BINARY};
        run.argv.insert(run.argv.end(), argv.begin() + 1, argv.end());
        run.env = {"LC_ALL=" + locale};
        run.cwd = dir;
        return run_program(run);
    }

    std::vector<std::string> names;
};

// The threads beside the printing one that each -j starts, at least one
// and at most what the jobs and the processors leave. The run with one job
// shows how many threads a run has without workers (a sanitizer's runtime
// may have one of its own).
TEST_F(jobs_threads_test, workers_start_for_large_files_within_the_jobs_and_processors)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    const unsigned processors = processors_available();
    const int alone = threads_of_held_run("1");
    ASSERT_GE(alone, 1);
    const struct {
        const char *jobs;
        unsigned most;
    } cases[] = {
        {"2", 1},
        {"4", std::min(3u, processors - 1)},
        {"0", processors - 1},
        {"1024", processors - 1},
    };
    // ThreadSanitizer's runtime starts a thread of its own with the first
    // other thread.
    const int runtime_threads = tsan_build ? 1 : 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("-j ") + c.jobs);
        int workers = threads_of_held_run(c.jobs) - alone - runtime_threads;
        EXPECT_GE(workers, 1);
        EXPECT_LE(workers, static_cast<int>(c.most));
    }
}

// On an affinity mask of one processor, set here for the runs, no -j starts
// a thread: threads would only take turns on it.
TEST_F(jobs_threads_test, one_processor_starts_no_worker)
{
    const int alone = threads_of_held_run("1");
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t one = first_processor_of(allowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    for (const std::string jobs : {"2", "0", "1024"}) {
        SCOPED_TRACE("-j " + jobs);
        EXPECT_EQ(threads_of_held_run(jobs), alone);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

// With standard input closed, a worker's file could take its descriptor
// and be read for "-": no worker starts, and "-" fails at each of its turns
// and at the closing of standard input.
TEST_F(jobs_threads_test, standard_input_closed_starts_no_worker)
{
    program_result clean = run_gravik({"big", names[0], names[1], names[2]}, dir);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string line = clean.out.substr(0, 129);  // the digest, the space
    std::string out = line + " big\n";
    std::string err;
    size_t next_dash = 1;
    std::vector<std::string> with_dashes = {"gravik", "big"};
    for (size_t i = 0; i < names.size(); i++) {
        if (i == next_dash) {
            with_dashes.push_back("-");
            err += "gravik: -: Bad file descriptor\n";
            next_dash = next_dash * 3 + 1;
        }
        with_dashes.push_back(names[i]);
        out += line + " " + names[i] + "\n";
    }
    err += "gravik: standard input: Bad file descriptor\n";
    for (const std::string jobs : {"1", "2", "0"}) {
        SCOPED_TRACE("-j " + jobs);
        std::vector<std::string> argv = {"gravik", "-j", jobs};
        argv.insert(argv.end(), with_dashes.begin() + 1, with_dashes.end());
        program_run run;
        run.argv = argv;
        run.cwd = dir;
        run.stdin_setup = stream_setup::closed;
        expect_result(run_program(run), {{}, out, err, 1});
    }
}

// Under a small limit on descriptors the printing thread still opens every
// file at its turn, whatever the workers hold.
TEST_F(jobs_threads_test, a_small_descriptor_limit_is_left_to_the_printing_thread)
{
    write_file("list", run_gravik(operands(), dir).out);
    std::string report = "big: OK\n";
    for (const auto &name : names)
        report += name + ": OK\n";
    for (const std::string limit : {"6", "8", "24"}) {
        for (const std::string jobs : {"1", "1024", "0"}) {
            SCOPED_TRACE("ulimit -n " + limit + ", -j " + jobs);
            expect_result(run_in_shell("ulimit -n " + limit, {"gravik", "-j", jobs, "-c", "list"}),
                          {{}, report, "", 0});
        }
    }
}

// The message catalogue is opened at the first diagnostic, while workers
// may hold files: with a descriptor left for it, the messages are in the
// locale's language.
TEST_F(jobs_threads_test, messages_are_translated_under_a_small_descriptor_limit)
{
    const char *german = "de_DE.UTF-8";
    locale_t locale = newlocale(LC_ALL_MASK, german, nullptr);
    if (locale == nullptr)
        GTEST_SKIP() << "the locale " << german << " is not installed";
    const std::string missing = strerror_l(ENOENT, locale);
    freelocale(locale);
    ASSERT_NE(missing, strerror(ENOENT)) << "no translation for " << german;
    std::vector<std::string> argv = {"gravik", "-j", "", "-l", "8", "big"};
    std::string out = run_gravik({"-l", "8", "big"}, dir).out;
    const std::string digest = out.substr(0, out.find(' '));
    std::string err;
    for (size_t i = 0; i < 40; i++) {
        if (i % 8 == 3) {
            std::string gone = "gone" + std::to_string(i);
            argv.push_back(gone);
            err += "gravik: " + gone + ": " + missing + "\n";
        }
        argv.push_back(names[i]);
        out += digest + "  " + names[i] + "\n";
    }
    for (const std::string jobs : {"1", "2", "1024"}) {
        SCOPED_TRACE("-j " + jobs);
        argv[2] = jobs;
        expect_result(run_in_shell("ulimit -n 4", argv, german), {{}, out, err, 1});
    }
}

// Without -j a run is the run of one job: no thread beside the printing one.
TEST_F(jobs_threads_test, without_jobs_no_worker_starts)
{
    program_run run;
    run.argv = gravik_with({"-l", "512"});
    run.cwd = dir;
    running_program running = start_program(run);
    ASSERT_TRUE(await_blocked_output(&running, 20));
    const int threads = thread_count(running);
    EXPECT_EQ(finish_program(&running, "").status, 0);
    EXPECT_EQ(threads, threads_of_held_run("1"));
}

}  // namespace
