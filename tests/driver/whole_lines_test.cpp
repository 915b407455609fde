// SPDX-License-Identifier: MIT
// Output written in blocks (-j) ends every block at the end of a line: a
// run killed part way has written a prefix of its output, in whole lines.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "support/process_view.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

// Whether `got` is the start of `full` and ends at the end of a line.
testing::AssertionResult whole_lines_of(const std::string &got, const std::string &full)
{
    if (full.compare(0, got.size(), got) != 0)
        return testing::AssertionFailure() << "not a prefix of the full output";
    if (!got.empty() && got.back() != '\n')
        return testing::AssertionFailure() << "ends mid-line after " << got.size() << " bytes";
    return testing::AssertionSuccess();
}

class whole_lines_test : public temp_dir_test {
protected:
    // Lines of 137 bytes and of 146 with --tag: no block of the output ends
    // at the end of one by chance.
    void SetUp() override
    {
        temp_dir_test::SetUp();
        mkdir(path("t").c_str(), 0755);
        for (int i = 10000; i < 12000; i++) {
            const std::string name = "t/" + std::string(60, 'n') + std::to_string(i);
            write_file(name, std::to_string(i));
        }
    }

    std::vector<std::string> argv(const std::string &jobs, bool check) const
    {
        if (check)
            return {"gravik", "-j", jobs, "-c", "sums"};
        return {"gravik", "-j", jobs, "-l", "256", "--tag", "-r", "t"};
    }
};

// Held in a write by a pipe that nobody reads, then killed: the run ends
// while still held, and what the pipe holds is whole lines. Signals are
// held off only while a block goes into a regular file, where the write
// does not wait: held off for a pipe as well, they would keep the run
// alive in its write until the pipe is read.
TEST_F(whole_lines_test, a_run_killed_while_a_pipe_holds_it_has_written_whole_lines)
{
    write_file("sums", run_gravik({"-l", "64", "-r", "t"}, dir).out);
    for (bool check : {false, true}) {
        const std::vector<std::string> one_job = argv("1", check);
        const std::string full = run_gravik({one_job.begin() + 1, one_job.end()}, dir).out;
        for (int signal : {SIGTERM, SIGINT}) {
            for (const char *jobs : {"3", "0"}) {
                SCOPED_TRACE(std::string(check ? "-c" : "-r") + ", -j " + jobs + ", signal " +
                             std::to_string(signal));
                program_run run;
                run.argv = argv(jobs, check);
                run.cwd = dir;
                running_program running = start_program(run);
                ASSERT_TRUE(await_blocked_output(&running, 60));
                kill(running.pid, signal);
                EXPECT_TRUE(ends_within(running.pid, 10)) << "the signal waited for the write";
                program_result r = finish_program(&running, "");
                EXPECT_EQ(r.signal, signal);
                EXPECT_GT(r.out.size(), 0u);
                EXPECT_TRUE(whole_lines_of(r.out, full));
            }
        }
    }
}

// Killed at points through the run while it writes to a file: the file
// holds whole lines, wherever the signal came.
TEST_F(whole_lines_test, a_run_killed_while_it_writes_a_file_has_written_whole_lines)
{
    const std::string full = run_gravik({"-l", "256", "--tag", "-r", "t"}, dir).out;
    for (int round = 0; round < 20; round++) {
        const int signal = round % 2 == 0 ? SIGTERM : SIGINT;
        SCOPED_TRACE("round " + std::to_string(round));
        // Killed before it opens the file, the run leaves it as it is.
        write_file("out", "");
        program_run run;
        run.argv = argv(round % 4 < 2 ? "3" : "0", false);
        run.cwd = dir;
        run.stdout_setup = stream_setup::file;
        run.stdout_path = path("out");
        running_program running = start_program(run);
        usleep(static_cast<useconds_t>(1000 + 1500 * round));
        kill(running.pid, signal);
        finish_program(&running, "");
        EXPECT_TRUE(whole_lines_of(read_file("out"), full));
    }
}

}  // namespace
