// SPDX-License-Identifier: MIT
// The operands of --files0-from: names read from a file, or from standard
// input for "-", each ended by NUL (the last one need not be). They are
// read one at a time, as the run needs them, so the names of a run may be
// written while it goes on and their number costs no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class name_problem { none, empty, standard_input, unreadable };

struct name_stream {
    const char *file_name;  // as given, for diagnostics
    FILE *stream;
    bool ended;             // at its end, or unreadable: nothing more is read
    char *name;             // the name last read
    size_t capacity;
    uint64_t number;        // of the name last read, counted from 1
    name_problem problem;   // of the name last read, or of reading it
    int failure;            // the errno of a failed read
};

enum class name_step { name, problem, end };

// Opens the file of names; false after its diagnostic.
bool open_name_stream(name_stream *names, const char *file_name);

// The next name, in names->name until the next call, or a problem to report
// at its place: an empty name, "-" among names read from standard input, or
// a failed read, after which the stream has ended.
name_step read_name(name_stream *names);

void report_name_problem(const name_stream &names);

// True when the next read would wait for the writer of the names.
bool name_stream_would_wait(const name_stream &names);

// Closes the file (standard input stays open for the end of the run); false
// after the diagnostic of a failed close.
bool close_name_stream(name_stream *names);
