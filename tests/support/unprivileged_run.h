// SPDX-License-Identifier: MIT
// Running the built program as an unprivileged user, so that root's right
// to read anything does not hide a permission failure.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

// gravik with these arguments, in directory dir, as uid/gid 65534 when the
// tests run as root. It runs from a copy placed in dir, which that user can
// reach whatever the permissions on the way to the build tree.
program_run unprivileged_gravik(const std::string &dir, const std::vector<std::string> &args);

program_result run_unprivileged(const std::string &dir, const std::vector<std::string> &args);
