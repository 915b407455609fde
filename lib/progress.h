// SPDX-License-Identifier: MIT
// The progress line of --progress: one status line on standard error, when
// that is a terminal, drawn by the thread that prints and by no other. It
// shows nothing for the first half second, is drawn at most ten times a
// second, and is erased before anything else reaches that terminal: every
// diagnostic (through the C library's hook for the program name, which
// error() calls first), each output line when standard output is the same
// terminal, the end of the run, and a signal that ends the process.
#pragma once

#include <cstdint>

// At most this often.
inline constexpr uint64_t progress_redraw_ns = 100'000'000;

// Starts the line when `wanted` and standard error is a terminal, unless
// standard output is that terminal too and its lines end in NUL, which no
// line can be kept apart from; true when it started. Only then does the
// run call what follows.
bool progress_start(bool wanted);

// Whether the line is due to be drawn now; reads the clock.
bool progress_due();

struct progress_counts {
    uint64_t files_done;
    uint64_t files_total;  // 0: not known
    uint64_t bytes;        // hashed so far
    const char *name;      // the file being hashed, or null
};

// Draws the line, cut to the terminal's width. A write that fails (a
// terminal that has hung up) ends the drawing for the rest of the run.
void progress_draw(const progress_counts &counts);

// Before a line goes to standard output: erases the progress line when both
// are the same terminal.
void progress_before_output();

// Erases the line for good; diagnostics are written as without it.
void progress_end();
