// SPDX-License-Identifier: MIT
// run_program with the few fields these tests vary.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

// program empty: the built gravik; cwd empty: the test's own directory.
inline program_result run_with(const std::vector<std::string> &argv, const std::string &program = "",
                               const std::vector<std::string> &env = {"LC_ALL=C"},
                               const std::string &cwd = "")
{
    program_run run;
    run.argv = argv;
    run.program = program;
    run.env = env;
    run.cwd = cwd;
    return run_program(run);
}
