// Exit-time closing on the built binary: output that could not be written
// ends the run with "write error" and status 1, with the system's text only
// when the final flush failed; a standard output that was never used is no
// error at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "lib/closeout.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

class closeout_test : public temp_dir_test {};

struct exit_case {
    std::vector<std::string> args;
    stream_setup out;        // file means /dev/full
    stream_setup err;
    std::string expected_err;
    int status;
};

TEST_F(closeout_test, lost_output_is_a_write_error_with_status_1)
{
    write_file("f", "abc");
    const std::string no_space = "gravik: write error: No space left on device\n";
    const std::string bad_fd = "gravik: write error: Bad file descriptor\n";
    const exit_case cases[] = {
        // Each line went out (and failed) at its newline; only the error
        // indicator is left at exit.
        {{"f"}, stream_setup::file, stream_setup::pipe, "gravik: write error\n", 1},
        {{"--help"}, stream_setup::file, stream_setup::pipe, "gravik: write error\n", 1},
        {{"--version"}, stream_setup::file, stream_setup::pipe, "gravik: write error\n", 1},
        // NUL-terminated lines are still buffered at exit, so the final flush fails.
        {{"-z", "f"}, stream_setup::file, stream_setup::pipe, no_space, 1},
        {{"f"}, stream_setup::closed, stream_setup::pipe, bad_fd, 1},
        {{"-z", "f"}, stream_setup::closed, stream_setup::pipe, bad_fd, 1},
        // Nothing was written to the closed standard output: the status is the run's own.
        {{"missing"}, stream_setup::closed, stream_setup::pipe,
         "gravik: missing: No such file or directory\n", 1},
        {{"f"}, stream_setup::pipe, stream_setup::closed, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        program_run run;
        run.argv = {"gravik"};
        run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
        run.cwd = dir;
        run.stdout_setup = c.out;
        run.stdout_path = "/dev/full";
        run.stderr_setup = c.err;
        program_result r = run_program(run);
        EXPECT_EQ(r.err, c.expected_err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(closeout_test, output_that_was_written_is_no_error)
{
    write_file("f", "abc");
    program_result r = run_gravik({"-l", "8", "f"}, dir);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), std::string("xx  f\n").size());
}

// No binary run writes to standard error and still succeeds, so this one is
// checked in-process: a lost diagnostic also fails the run, silently.
TEST(finish_stdout_DeathTest, an_unwritable_standard_error_fails_the_run)
{
    EXPECT_EXIT(
        {
            if (freopen("/dev/full", "w", stderr) != nullptr)
                fputs("lost\n", stderr);
            finish_stdout();
            exit(0);
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace
