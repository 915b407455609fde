// SPDX-License-Identifier: MIT
// Standard input on a terminal, named more than once: each Ctrl-D ends one
// reading of it, and the next "-" reads on from there.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

class terminal_input_test : public temp_dir_test {};

// The second reading is far longer than the terminal's line buffer, so it
// takes many reads, all after the first reading's end of file.
TEST_F(terminal_input_test, each_dash_reads_up_to_its_own_end_of_file)
{
    const std::string first = "typed\n";
    std::string second;
    for (int i = 0; second.size() < 40000; i++)
        second += std::to_string(i) + std::string(95, 'x') + "\n";
    write_file("first", first);
    write_file("second", second);
    const std::string lines = run_gravik({"-l", "64", "first", "second"}, dir).out;
    const size_t second_line = lines.find('\n') + 1;
    const std::string expected =
        lines.substr(0, 16) + "  -\n" + lines.substr(second_line, 16) + "  -\n";
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        program_run run;
        run.argv = {"gravik", "-j", jobs, "-l", "64", "-", "-"};
        run.cwd = dir;
        run.stdin_setup = stream_setup::terminal;
        run.input = first + "\x04" + second + "\x04";
        expect_result(run_program(run), {{}, expected, "", 0});
    }
}

}  // namespace
