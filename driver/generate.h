// SPDX-License-Identifier: MIT
// Generation mode: one checksum line per file, in the order the files come,
// however many are hashed ahead. Under -r a directory is walked, and the
// files beneath it take its place.
#pragma once

#include "driver/options.h"
#include "driver/tree_walk.h"
#include "engine/hash_window.h"

struct job_queue;
struct kept_name;
struct name_stream;

struct generation {
    bool tag;
    char mode_char;
    bool recursive;
    job_queue *directory_reader;  // with -r and file workers: reads directories ahead
    hash_window *window;
    kept_name *names;  // a copy of each pending file's name, slot for slot
    const name_stream *names_from;  // where the operands' names come from, or null
    tree_walk *walk;  // the walk under way, or null
    walk_budget budget;
    bool all_ok;
};

// The files go through the window, which is empty again at the end. The
// operands come from the names, when they are not null.
generation start_generation(const run_options &options, hash_window *window,
                            const name_stream *names);

// Hashes the operand, or with -r every file beneath it when it is a
// directory, writing the lines that are due.
void generate_operand(generation *gen, const char *name);

// Writes every line still pending: before a diagnostic that must follow
// them, or a wait for more names.
void write_pending_lines(generation *gen);

// Writes what is pending; true when every file was hashed and every
// directory walked.
bool end_generation(generation *gen);
