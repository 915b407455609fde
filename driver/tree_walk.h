// SPDX-License-Identifier: MIT
// Walking a directory tree (-r): depth first, each directory's entries in
// ascending byte order of their names, "." and ".." left out. Each regular
// file found is named by the directory as it was given, a '/' unless that
// already ends in one, and the path below it. Symbolic links, FIFOs,
// sockets and devices found on the way are passed over, never opened.
//
// Directories are opened relative to their parent, and only the deepest few
// on the path stay open, so neither the depth nor the length of a path is
// bounded by anything but memory. The walk holds the sorted entries of the
// directories on its current path and nothing more.
#pragma once

#include <cstddef>

struct walk_level;

struct tree_walk {
    walk_level *levels;  // levels[depth - 1] is the directory being walked
    size_t depth, level_capacity;
    char *path;          // the file walk_next found, or the directory that failed
    size_t path_capacity;
    bool started;
    int failure;         // the errno of the directory that could not be opened or read
};

enum class walk_step {
    file,     // a regular file to hash
    failure,  // a directory that could not be opened or read
    end,
};

// A walk of the directory `name`, opened by the first walk_next.
tree_walk walk_start(const char *name);

// The next regular file or failure, in walk order, named by walk->path
// until the next call.
walk_step walk_next(tree_walk *walk);

// The diagnostic of the failure walk_next just returned.
void report_walk_failure(const tree_walk &walk);

void walk_end(tree_walk *walk);
