// SPDX-License-Identifier: MIT
// Walking a directory tree (-r): depth first, each directory's entries in
// ascending byte order of their names (driver/directory_listing.h). Each
// regular file found is named by the directory as it was given, a '/'
// unless that already ends in one, and the path below it.
//
// Directories are opened relative to their parent, and only the deepest few
// on the path stay open, so neither the depth nor the length of a path is
// bounded by anything but memory. Files are opened relative to the
// directory they were listed in (a file waiting for its turn keeps it
// open), so what is hashed is what was listed, whatever is renamed or
// replaced meanwhile. The walk holds the sorted entries of the directories
// on its current path, and, when a worker thread reads ahead, of up to
// twice listings_per_job directories next in its order.
//
// Descriptors beyond those of the path (directories read ahead, and
// directories the walk has left that files waiting for their turn still
// hold) come out of a budget, so that they never take one that the
// one-at-a-time run would hash with.
#pragma once

#include <cstddef>

#include "sources/directory_listing.h"
#include "sources/directory_reader.h"

struct walk_level;

struct tree_walk {
    walk_level *levels;  // levels[depth - 1] is the directory being walked
    size_t depth, level_capacity;
    char *path;          // the file walk_next found, or the directory that failed
    size_t path_capacity;
    bool started;
    int failure;         // the errno of the directory that could not be opened or read
    open_directory *file_directory;  // the file's, when walk_next found one
    size_t entry_at;     // where its name in that directory starts in the path
    walk_budget *budget;
    directory_reader *reader;  // lists directories ahead; null: each is read at its turn
};

enum class walk_step {
    file,      // a regular file to hash
    failure,   // a directory that could not be opened or read
    held,      // the next step would hold a directory beyond the budget:
               // files waiting for their turn must let go of one first
    end,
};

// A walk of the directory `name`, opened by the first walk_next. With a
// reader, the directories next in the walk's order are read while the files
// before them are hashed, within the budget.
tree_walk walk_start(const char *name, directory_reader *reader, walk_budget *budget);

// The next regular file or failure, in walk order, named by walk->path
// until the next call.
walk_step walk_next(tree_walk *walk);

// Closes a directory on the path above the one the walk is in, which it
// will open again through ".." on its way back, so that a file can be
// opened where no descriptor is left; false when there is none that
// nothing else holds.
bool walk_free_descriptor(tree_walk *walk);

// The diagnostic of the failure walk_next just returned.
void report_walk_failure(const tree_walk &walk);

void walk_end(tree_walk *walk);
