// SPDX-License-Identifier: MIT
// Runs a program (the built gravik by default) with a chosen argument
// vector, environment, standard input and descriptor set-up, and returns
// what it wrote and how it ended, as bytes.
#pragma once

#include <string>
#include <vector>

// A terminal reads its input a line at a time, and a Ctrl-D (byte 4) at the
// start of a line makes one read see end of file; the terminal stays open,
// so input typed on it should end with one. It echoes nothing and passes
// output through unchanged, so `out` holds exactly the bytes written.
enum class stream_setup {
    pipe,         // captured (stdout, stderr) or fed from `input` (stdin)
    closed,       // the descriptor is closed when the program starts
    file,         // opened from the path given beside it
    terminal,     // stdin and stdout only: one pseudo-terminal for both; `input`
                  // is typed on it, and what the program writes to it is `out`
    with_stdout,  // stderr only: the same descriptor as stdout, as with 2>&1
};

struct program_run {
    std::vector<std::string> argv;  // argv[0] included
    std::string program;            // path executed; empty means the built gravik
    std::vector<std::string> env = {"LC_ALL=C"};
    std::string input;              // standard input bytes, for a pipe or a terminal
    std::string cwd;                // empty: the test's own working directory
    stream_setup stdin_setup = stream_setup::pipe;
    stream_setup stdout_setup = stream_setup::pipe;
    stream_setup stderr_setup = stream_setup::pipe;
    std::string stdin_path, stdout_path, stderr_path;
    bool unprivileged = false;      // when run as root, drop to uid/gid 65534 first
};

struct program_result {
    int status = -1;       // exit status, or -1 when killed by a signal
    int signal = 0;        // the terminating signal, or 0
    std::string out, err;
};

// Sanitizer reports of the child go to files, since the program closes its
// standard error at exit; any report is recorded as a test failure here.
program_result run_program(const program_run &run);

// The common case: gravik with these arguments (argv[0] "gravik") in the C
// locale, in directory cwd, with the given standard input.
program_result run_gravik(const std::vector<std::string> &args, const std::string &cwd = "",
                          const std::string &input = "");
