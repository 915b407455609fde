// SPDX-License-Identifier: MIT
// The progress line of --progress: one status line on standard error, when
// that is a terminal, drawn by the thread that prints and by no other. It
// shows nothing for the first half second, is drawn at most ten times a
// second, and is erased before anything else reaches that terminal: every
// diagnostic (through the C library's hook for the program name, which
// error() calls first), each output line when standard output is the same
// terminal, the end of the run, and a signal that ends the process.
#pragma once

#include <cstddef>
#include <cstdint>

// At most this often.
inline constexpr uint64_t progress_redraw_ns = 100'000'000;

// Starts the line when `wanted` and standard error is a terminal, unless
// standard output is that terminal too and its lines end in NUL, which no
// line can be kept apart from; true when it started. Only then does the
// run call what follows.
bool progress_start(bool wanted);

// What the line shows, told by the thread that prints as the run goes:
// the files done and their bytes, how many there are in all once that is
// known, the name of the file whose turn it is (or of the oldest still to
// come), and the bytes of the files in flight, each counted in a counter
// of its own that the thread hashing the file writes.
void progress_file_done(uint64_t bytes);
void progress_expect(uint64_t files_total);  // 0: not known
void progress_name(const char *name);        // null: none; lasts until the next call

// The counters of the files in flight: `count` of them, for entries in a
// ring (entry e's is counters[e % count]); of those, the ones from `first`
// up to `end` count now. counters null: none.
void progress_count_in(const uint64_t *counters, size_t count);
void progress_in_flight(uint64_t first, uint64_t end);

// Draws the line, cut to the terminal's width, when it is due: once the
// run has lasted half a second, at most ten times a second. A write that
// fails (a terminal that has hung up) ends the drawing for the rest of the
// run.
void progress_show();

// Before a line goes to standard output: erases the progress line when both
// are the same terminal.
void progress_before_output();

// Erases the line for good; diagnostics are written as without it.
void progress_end();
