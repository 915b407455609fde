// SPDX-License-Identifier: MIT
// Standard output in blocks of whole lines. Without workers each line goes
// out as it comes, line-buffered; with them the thread that prints writes
// every worker's lines, and a system call for each would be its largest
// cost. Then lines gather in a block that goes out whole and ends at the
// end of a line, and everything gathered goes out before any wait, so that
// the bytes, their interleaving with diagnostics and a write that fails at
// the end are those of a run that writes each line as it comes; and a run
// killed by a signal has written whole lines only.
#pragma once

#include <cstddef>

// Decided once, before the first line: blocks only for a run with workers,
// and neither on a terminal, where each line shows as it comes, nor for
// lines ended by NUL, whose run's own output file must hold at the turn of
// a file what one job would have written to it.
void output_choose_blocks(bool with_workers);

// Whether lines are gathering in a block now.
bool output_holds_lines();

// Before a line of `bytes` bytes: the block goes out first when the line
// would not fit in what is left of it.
void output_make_room(size_t bytes);

// Before this thread waits for input (a list, standard input, a FIFO, a
// worker), and at the end of the run: everything gathered goes out.
void output_before_wait();

// Writes out whatever standard output holds, which ends at the end of a
// line. Into a regular file the write goes on with every signal held off:
// one that ends the process in the middle of it would leave the file
// ending at a page boundary, mid-line. Into a pipe or a terminal it stays
// interruptible, so that a run held by a stalled reader can still be
// stopped. Returns what fflush returns.
int output_flush();
