// SPDX-License-Identifier: MIT
// Where the operands of a run come from, one step at a time: the command
// line, or the names read from a file (--files0-from); and, with -r, a walk
// of each directory among them, whose files take its place. Generation and
// check mode take every name from here, whatever its source, and report a
// source's problems at their place.
//
// A new source of names is a file of its own beside these, its kind, and
// its case where the kinds are told apart below (operand_source.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file_identity.h"
#include "sources/directory_reader.h"
#include "sources/name_stream.h"
#include "sources/tree_walk.h"

enum class source_kind { command_line, names_file };

enum class source_step {
    name,         // the next operand, in the source's operand until the next step
    problem,      // to report at its place, after the lines before it: report_source_problem
    waiting,      // the next name would wait for its writer, and the step may not wait
    walk_begins,  // a directory is about to be walked: its files come next
    walk_ends,    // the walk of a directory has ended: the names go on at the next step
    held,         // the walk would hold a directory beyond its budget: files waiting
                  // for their turn must let go of one before the next step
    end,
};

// An operand as the run takes it.
struct operand {
    const char *name;            // as given or found, until the next step
    open_directory *directory;   // a file found in a walk, listed there; null: by its name
    size_t entry_at;             // where its name in that directory starts in `name`
    uint64_t number;             // its number among names read from a file, from 1
};

struct operand_source {
    source_kind kind;
    char *const *listed;  // the command line's operands
    size_t count, next;
    name_stream names;    // the names read from a file
    bool recursive;       // with -r, a directory among the names is walked
    walk_budget budget;
    directory_reader *reader;  // lists directories ahead; null: each at its turn
    tree_walk walk;
    bool walking;
    bool walk_failed;     // the problem is the walk's
    operand current;
};

// The operands of the command line, `count` of them (none: "-"), or with
// `names_file` the names read from that file, walked with -r. False after
// the diagnostic of a file of names that cannot be read.
bool open_operand_source(operand_source *source, int count, char *const *operands,
                         const char *names_file, bool recursive,
                         const standard_files &standard);

// With -r, the descriptors the walks may hold beyond their paths', and
// with two or more of them a thread lists directories ahead of the walk,
// counted among the hashing threads of `hashing` while it lists.
void plan_walks(operand_source *source, size_t descriptors_to_spare, job_queue *hashing);

// Whether a walk's descriptors come out of a budget: with none to spare,
// each file found is to be hashed before the walk goes on, as one job does.
bool walks_spare_descriptors(const operand_source &source);

// The next operand, in source->current. Unless it may wait, a step that
// would wait for the writer of the names returns `waiting`.
source_step next_operand(operand_source *source, bool may_wait);

// The diagnostic of the problem next_operand just returned; memory that
// could not be had for a long name ends the process.
void report_source_problem(const operand_source &source);

// Whether standard input holds the names.
bool names_on_standard_input(const operand_source &source);

// Whether a step may have to wait for the writer of the names.
bool names_may_wait(const operand_source &source);

// How many operands there are, when that is known before they are taken:
// on the command line, without -r.
bool operands_known(const operand_source &source, uint64_t *count);

// The diagnostic of operand `number`, found to be standard input (by its
// device and inode) when it was opened, while standard input holds the
// names.
void report_standard_input_operand(const operand_source &source, uint64_t number);

// A file found in a walk lets go of its directory once it is finished.
void release_operand_directory(operand_source *source, open_directory *directory);

// Closes a directory on a walk's path above the one it is in, which it
// will open again on its way back, so that a file can be opened where no
// descriptor is left; false when there is none to close.
bool free_walk_descriptor(operand_source *source);

// Closes the file of names (standard input stays open for the end of the
// run) and ends the walks; false after the diagnostic of a failed close.
bool close_operand_source(operand_source *source);
