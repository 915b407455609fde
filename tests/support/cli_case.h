// SPDX-License-Identifier: MIT
// Command-line tests as tables: the arguments of one run of the built
// program and exactly what it must write and return.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

struct cli_case {
    std::vector<std::string> args;  // after argv[0], which is "gravik"
    std::string out;
    std::string err;
    int status;
};

// Runs every case in directory cwd (empty: the test's own) with this
// standard input, in the C locale, and compares stdout, stderr and the
// exit status byte for byte.
void expect_runs(const std::vector<cli_case> &cases, const std::string &cwd = "",
                 const std::string &input = "");

// The same with every other setting of the run taken from `base` (its
// environment, directory, input and descriptors); only argv is the case's.
void expect_runs(const std::vector<cli_case> &cases, const program_run &base);

// The command line of a case, for test traces: "gravik" and the arguments.
std::string command_trace(const std::vector<std::string> &args);

// One finished run against what a case expects.
void expect_result(const program_result &result, const cli_case &expected);
