// SPDX-License-Identifier: MIT
// The command line: options, the digest length and the combination rules.
#pragma once

enum class input_mode { unset, text, binary };

struct run_options {
    bool check;
    bool tag;
    bool recursive;
    input_mode mode;
    unsigned jobs;            // threads that hash files; 0: one per processor available
    const char *files0_from;  // the file of the operands' names, or null
    const char *key_file;     // the file of the key, or null
    bool progress;
};

// Parses every option, fixes the process-wide variables and applies the
// combination rules; usage errors end the process. Operands start at optind.
run_options parse_options(int argc, char **argv);
