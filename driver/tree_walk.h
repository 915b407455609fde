// SPDX-License-Identifier: MIT
// Walking a directory tree (-r): depth first, each directory's entries in
// ascending byte order of their names (driver/directory_listing.h). Each
// regular file found is named by the directory as it was given, a '/'
// unless that already ends in one, and the path below it.
//
// Directories are opened relative to their parent, and only the deepest few
// on the path stay open, so neither the depth nor the length of a path is
// bounded by anything but memory. The walk holds the sorted entries of the
// directories on its current path, and, when a worker thread reads ahead,
// of up to twice listings_per_job directories next in its order.
#pragma once

#include <cstddef>

#include "driver/directory_listing.h"

struct job_queue;
struct walk_level;

struct tree_walk {
    walk_level *levels;  // levels[depth - 1] is the directory being walked
    size_t depth, level_capacity;
    char *path;          // the file walk_next found, or the directory that failed
    size_t path_capacity;
    bool started;
    int failure;         // the errno of the directory that could not be opened or read
    job_queue *reader;   // reads directories ahead; null: each is read at its turn
    listing_job sent;    // with the reader, when sent_pending
    bool sent_pending;
    size_t sent_level;   // the level whose entries it lists
    listing_job taken;   // back from the reader, its listings used from taken_next on
    size_t taken_level, taken_next;
};

enum class walk_step {
    file,     // a regular file to hash
    failure,  // a directory that could not be opened or read
    end,
};

// A walk of the directory `name`, opened by the first walk_next. With a
// reader (a queue of one worker running run_listing_job), the directories
// next in the walk's order are read while the files before them are hashed.
tree_walk walk_start(const char *name, job_queue *reader);

// The next regular file or failure, in walk order, named by walk->path
// until the next call.
walk_step walk_next(tree_walk *walk);

// The diagnostic of the failure walk_next just returned.
void report_walk_failure(const tree_walk &walk);

void walk_end(tree_walk *walk);
