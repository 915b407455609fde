// SPDX-License-Identifier: MIT
#include "support/unprivileged_run.h"

#include <gtest/gtest.h>

#include <filesystem>

// Prepares a run of a copy of the built program and hands it to run_program. The copy is made in
// dir by the first call and reused by later ones.
program_run unprivileged_gravik(const std::string &dir, const std::vector<std::string> &args)
{
    namespace fs = std::filesystem;
    fs::path copy = fs::path(dir) / ".gravik";
    std::error_code failure;
    if (!fs::exists(copy))
        fs::copy_file(GRAVIK_BINARY, copy, failure);
    // Stays clear when the copy already existed; with this argument copy_file reports errors here
    // instead of throwing.
    EXPECT_FALSE(failure) << "cannot copy " GRAVIK_BINARY ": " << failure.message();
    program_run run;
    run.program = copy;
    run.argv = {"gravik"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.cwd = dir;
    run.unprivileged = true;
    return run;
}

program_result run_unprivileged(const std::string &dir, const std::vector<std::string> &args)
{
    return run_program(unprivileged_gravik(dir, args));
}
