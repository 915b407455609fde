// SPDX-License-Identifier: MIT
// The operands of --files0-from: names read from a file, or from standard
// input for "-", each ended by NUL (the last one need not be). They are
// read one at a time, as the run needs them, so the names of a run may be
// written while it goes on and their number costs no memory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/file_identity.h"
#include "engine/line_reader.h"

enum class name_problem { none, empty, standard_input, unreadable, no_memory };

struct name_stream {
    const char *file_name;  // as given, for diagnostics
    FILE *stream;
    bool ended;             // at its end, or unreadable: nothing more is read
    line_reader reader;     // the name last read, or the part of the next read so far
    uint64_t number;        // of the name last read, counted from 1
    name_problem problem;   // of the name last read, or of reading it
    int failure;            // the errno of a failed read
    bool on_standard_input; // "-", or a path to the file standard input is
};

enum class name_step {
    name,     // in the reader's text, until the next read
    problem,  // to report at its place: report_name_problem
    waiting,  // the next name would wait for its writer
    end,
};

// Opens the file of names; false after its diagnostic, which it also is
// when the file is the run's own standard output or error.
bool open_name_stream(name_stream *names, const char *file_name, const standard_files &standard);

// The next name. Unless it may wait, it pauses where the rest of the next
// name would have to wait for its writer, and reads on from there when it
// is called again. A problem is an empty name, "-" among names read from
// standard input, or a failed read, after which the stream has ended.
name_step read_name(name_stream *names, bool may_wait);

// The diagnostic of the problem read_name returned; memory that could not
// be had for a long name ends the process.
void report_name_problem(const name_stream &names);

// The diagnostic of name `number`, found to be standard input (by its
// device and inode) when it was opened.
void report_standard_input_name(const name_stream &names, uint64_t number);

// Closes the file (standard input stays open for the end of the run); false
// after the diagnostic of a failed close.
bool close_name_stream(name_stream *names);
