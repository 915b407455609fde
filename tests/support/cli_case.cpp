// SPDX-License-Identifier: MIT
#include "support/cli_case.h"

#include <gtest/gtest.h>

// Each case becomes a copy of a base run with its own argv, goes through run_program and has its
// output, errors and status compared. The checks are non-fatal, so one mismatch hides neither the
// other fields nor the later cases.
void expect_result(const program_result &result, const cli_case &expected)
{
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(result.status, expected.status);
}

std::string command_trace(const std::vector<std::string> &args)
{
    std::string trace = "gravik";
    for (const auto &a : args)
        trace += " " + a;
    return testing::PrintToString(trace);
}

void expect_runs(const std::vector<cli_case> &cases, const std::string &cwd,
                 const std::string &input)
{
    program_run base;
    base.cwd = cwd;
    base.input = input;
    expect_runs(cases, base);
}

void expect_runs(const std::vector<cli_case> &cases, const program_run &base)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(command_trace(c.args));
        program_run run = base;
        // Replaces whatever argv the base carried, so args of {"-c"} run as {"gravik", "-c"}.
        run.argv = {"gravik"};
        run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
        expect_result(run_program(run), c);
    }
}
