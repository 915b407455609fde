// SPDX-License-Identifier: MIT
#include "lib/invocation.h"

#include <cerrno>  // program_invocation_name, program_invocation_short_name
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/globals.h"

namespace {

constexpr char wrapper_dir[] = "/.libs/";
constexpr size_t wrapper_dir_len = sizeof wrapper_dir - 1;
constexpr char wrapper_prefix[] = "lt-";
constexpr size_t wrapper_prefix_len = sizeof wrapper_prefix - 1;

[[noreturn]] void report_null_argv0()
{
    // Written as one piece and untranslated: nothing else may run first.
    static constexpr char message[] = "A NULL argv[0] was passed through an exec system call.\n";
    fwrite(message, 1, sizeof message - 1, stderr);
    abort();
}

}  // namespace

void set_invocation_name(const char *argv0)
{
    if (argv0 == nullptr)
        report_null_argv0();

    // Run from inside a build tree, the program sits in a wrapper directory,
    // possibly with a prefix; diagnostics should show its real name.
    const char *name = argv0;
    const char *slash = strrchr(argv0, '/');
    const char *base = slash ? slash + 1 : argv0;
    if (static_cast<size_t>(base - argv0) >= wrapper_dir_len
        && strncmp(base - wrapper_dir_len, wrapper_dir, wrapper_dir_len) == 0) {
        name = base;
        if (strncmp(name, wrapper_prefix, wrapper_prefix_len) == 0) {
            name += wrapper_prefix_len;
            program_invocation_short_name = const_cast<char *>(name);
        }
    }
    invocation_name = name;
    program_invocation_name = const_cast<char *>(name);
}
