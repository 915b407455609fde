// SPDX-License-Identifier: MIT
// Check mode, and generation where other tests leave it out, with a
// standard descriptor closed at start-up or standard output on a full
// device: a list or file that opens on a free low descriptor is moved off
// it, so "-" still means the real standard input, and lost output or
// diagnostics still decide the exit status.
#include <gtest/gtest.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

const std::string digest_a = vector_digest(64, 3);  // file a: a 3-byte message

enum class fault { stdin_closed, stdout_closed, stderr_closed, stdout_full };

const char *fault_name(fault f)
{
    switch (f) {
    case fault::stdin_closed: return "standard input closed";
    case fault::stdout_closed: return "standard output closed";
    case fault::stderr_closed: return "standard error closed";
    case fault::stdout_full: return "standard output full";
    }
    return "";
}

struct fault_case {
    fault setup;
    cli_case run;
};

class descriptors_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file("a", vector_message(3));
        write_file("sums", digest_a + "  a\n");
        write_file("with-gone", digest_a + "  gone\n" + digest_a + "  a\n");
        write_file("with-stdin", digest_a + "  a\n" + digest_a + "  -\n");
    }

    program_run with_fault(fault setup) const
    {
        program_run run;
        run.cwd = dir;
        switch (setup) {
        case fault::stdin_closed: run.stdin_setup = stream_setup::closed; break;
        case fault::stdout_closed: run.stdout_setup = stream_setup::closed; break;
        case fault::stderr_closed: run.stderr_setup = stream_setup::closed; break;
        case fault::stdout_full:
            run.stdout_setup = stream_setup::file;
            run.stdout_path = "/dev/full";
            break;
        }
        return run;
    }
};

TEST_F(descriptors_test, check_mode_with_a_standard_descriptor_closed_or_full)
{
    const std::string lists_unchanged = read_file("sums") + read_file("with-stdin");
    const fault_case cases[] = {
        // The list opens on descriptor 0; its line "-" must read the closed
        // standard input, not the rest of the list.
        {fault::stdin_closed, {{"-c", "with-stdin"}, "a: OK\n-: FAILED open or read\n",
         "gravik: -: Bad file descriptor\n"
         "gravik: WARNING: 1 listed file could not be read\n"
         "gravik: standard input: Bad file descriptor\n",
         1}},
        {fault::stdin_closed, {{"-c", "sums"}, "a: OK\n", "", 0}},
        // Hashed from a closed standard input, "-" fails, and so does
        // closing standard input at the end.
        {fault::stdin_closed, {{"-", "a"}, digest_a + "  a\n",
         "gravik: -: Bad file descriptor\n"
         "gravik: standard input: Bad file descriptor\n",
         1}},
        {fault::stdin_closed, {{"-c"}, "",
         "gravik: 'standard input': read error\n"
         "gravik: standard input: Bad file descriptor\n",
         1}},
        // The list opens on descriptor 1: reports are lost, and the list is
        // left as it was.
        {fault::stdout_closed, {{"-c", "sums"}, "", "gravik: write error: Bad file descriptor\n", 1}},
        {fault::stdout_closed, {{"-c", "--status", "sums"}, "", "", 0}},
        {fault::stdout_full, {{"-c", "sums"}, "", "gravik: write error\n", 1}},
        {fault::stdout_full, {{"-c", "--quiet", "sums"}, "", "", 0}},
        {fault::stdout_full, {{"-c", "--status", "with-gone"}, "",
         "gravik: gone: No such file or directory\n", 1}},
        // The list opens on descriptor 2: lost diagnostics fail the run silently.
        {fault::stderr_closed, {{"-c", "with-gone"}, "gone: FAILED open or read\na: OK\n", "", 1}},
        {fault::stderr_closed, {{"-c", "sums"}, "a: OK\n", "", 0}},
        {fault::stderr_closed, {{"gone", "a"}, digest_a + "  a\n", "", 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(fault_name(c.setup));
        expect_runs({c.run}, with_fault(c.setup));
    }
    EXPECT_EQ(read_file("sums") + read_file("with-stdin"), lists_unchanged);
}

}  // namespace
