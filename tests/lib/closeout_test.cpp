// SPDX-License-Identifier: MIT
// Exit-time closing on the built binary: output that could not be written
// ends the run with "write error" and status 1, with the system's text only
// when the final flush or close failed; a standard output that was never
// used is no error at all.
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

class closeout_test : public temp_dir_test {};

struct exit_case {
    std::vector<std::string> args;
    stream_setup out;  // file means /dev/full, for both
    stream_setup err;
    std::string expected_err;
    int status;
};

TEST_F(closeout_test, lost_output_is_a_write_error_with_status_1)
{
    write_file("f", vector_message(3));
    write_file("list", vector_digest(64, 3) + "  f\njunk\n");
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
        {{"-c", "--status", "list"}, stream_setup::closed, stream_setup::pipe, "", 0},
        {{"f"}, stream_setup::pipe, stream_setup::closed, "", 0},
        // The warning about the junk line is lost, and with it the success.
        {{"-c", "list"}, stream_setup::pipe, stream_setup::file, "", 1},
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
        run.stderr_path = "/dev/full";
        program_result r = run_program(run);
        EXPECT_EQ(r.err, c.expected_err);
        EXPECT_EQ(r.status, c.status);
    }
}

}  // namespace
