// SPDX-License-Identifier: MIT
// Runs a program (the built gravik by default) with a chosen argument
// vector, environment, standard input and descriptor set-up, and returns
// what it wrote and how it ended, as bytes.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A terminal reads its input a line at a time, and a Ctrl-D (byte 4) at the
// start of a line makes one read see end of file; the terminal stays open,
// so input typed on it should end with one. It echoes nothing and passes
// output through unchanged, so `out` (or `err`) holds exactly the bytes
// written.
enum class stream_setup {
    pipe,         // captured (stdout, stderr) or fed from `input` (stdin)
    closed,       // the descriptor is closed when the program starts
    file,         // opened from the path given beside it
    terminal,     // one pseudo-terminal for every descriptor set so: `input` is
                  // typed on it, and what the program writes to it is `out`, or
                  // `err` when standard output is not on it
    with_stdout,  // stderr only: the same descriptor as stdout, as with 2>&1
};

struct program_run {
    std::vector<std::string> argv;  // argv[0] included
    std::string program;            // path executed; empty means the built gravik
    // A sanitizer's options set here (ASAN_OPTIONS=...) are added to those
    // the tests always set.
    std::vector<std::string> env = {"LC_ALL=C"};
    std::string input;              // standard input bytes, for a pipe or a terminal
    std::string cwd;                // empty: the test's own working directory
    stream_setup stdin_setup = stream_setup::pipe;
    stream_setup stdout_setup = stream_setup::pipe;
    stream_setup stderr_setup = stream_setup::pipe;
    std::string stdin_path, stdout_path, stderr_path;
    bool unprivileged = false;      // when run as root, drop to uid/gid 65534 first
    size_t address_space_limit = 0;  // bytes (RLIMIT_AS); 0: none
    unsigned short terminal_columns = 0;  // the terminal's width; 0: untold
    // Standard output (a pipe) in packet mode: each write of the program is
    // read apart, and out_writes has its size.
    bool output_packets = false;
    // For a run that takes a moment: one that goes on longer, busy or not,
    // hangs. 0: the bound of every run.
    int most_seconds = 0;
};

struct program_result {
    int status = -1;       // exit status, or -1 when killed by a signal
    int signal = 0;        // the terminating signal, or 0
    std::string out, err;
    std::vector<size_t> out_writes;  // with output_packets: the bytes of each write, in order
};

// Sanitizer reports of the child go to files, since the program closes its
// standard error at exit; any report is recorded as a test failure here.
// A run that hangs fails its test, with the command line, what it wrote
// so far and what its threads wait in: one that for ten seconds writes
// nothing and takes no processor time (it and what it started), or one
// that runs for five minutes, or for its most_seconds; it is killed.
program_result run_program(const program_run &run);

// The same in steps, for a test that talks with the program while it runs:
// start it, feed it part of its input and wait for what it writes, then
// finish the run.
struct running_program {
    pid_t pid = -1;
    int input = -1;   // where standard input is fed from; -1 when it is not
    int output = -1;  // where standard output is read; -1 when it is not
    int error = -1;
    int terminal = -1;  // the master of the pseudo-terminal, if there is one
    bool output_packets = false;
    int most_seconds = 0;
    std::string program;
    std::string command;  // the argument vector, for messages
    std::string log_dir;
    program_result result;  // what has been read so far
};

// Starts the run; its `input` is not fed (see feed_program and
// finish_program).
running_program start_program(const program_run &run);

// Writes a few bytes to the program's standard input, which stays open.
bool feed_program(running_program *running, const std::string &bytes);

// Reads standard output (and error) until standard output holds `text`;
// false when the program ends first or writes nothing for `seconds`.
bool await_output(running_program *running, const std::string &text, double seconds);

// The same until standard error holds `text`.
bool await_error_output(running_program *running, const std::string &text, double seconds);

// The same until `done` holds for what has been read so far.
bool await_result(running_program *running, const std::function<bool(const program_result &)> &done,
                  double seconds);

// Ends the terminal for the program, as a terminal window that is closed
// does: what is left to read there is lost, and its writes there fail.
void hang_up_terminal(running_program *running);

// Waits, reading nothing, until the program is held in a write to its
// standard output (a pipe), which it stays in until finish_program reads
// on; false when that does not happen within `seconds`.
bool await_blocked_output(running_program *running, double seconds);

// The threads the running program has now, its main thread included.
int thread_count(const running_program &running);

// Feeds the rest of the input, ends standard input, reads everything else
// the program writes and waits for it to end; one that hangs is killed
// and fails the test, as with run_program.
program_result finish_program(running_program *running, const std::string &input);

// The common case: gravik with these arguments (argv[0] "gravik") in the C
// locale, in directory cwd, with the given standard input.
program_result run_gravik(const std::vector<std::string> &args, const std::string &cwd = "",
                          const std::string &input = "");
