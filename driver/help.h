// SPDX-License-Identifier: MIT
// The help text, the usage hint and the version banner.
#pragma once

#include <cstdio>

// Status 0: the help text on standard output; otherwise the hint line on
// standard error. Ends the process with that status.
[[noreturn]] void help_exit(int status);

// The banner of this program on standard output; ends the process with
// status 0.
[[noreturn]] void version_exit();

// authors is a null-terminated list of names.
void print_version_banner(FILE *stream, const char *program, const char *package,
                          const char *version, const char *const *authors);
