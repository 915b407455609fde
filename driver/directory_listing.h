// SPDX-License-Identifier: MIT
// One directory's entries as a walk of a tree takes them: its regular files
// and subdirectories, in ascending order of the bytes of their names, "."
// and ".." left out. Symbolic links, FIFOs, sockets and devices are passed
// over without being opened.
#pragma once

#include <cstddef>
#include <dirent.h>

struct listed_entry {
    size_t name;  // offset of the name in the listing's pool
    bool is_directory;
};

struct directory_listing {
    DIR *dir;    // still open, for opening the subdirectories
    char *pool;  // the entries' names, each ended by NUL
    size_t pool_used, pool_capacity;
    listed_entry *entries;
    size_t count, capacity;
};

// Opens `name` as a directory relative to the directory `at` (AT_FDCWD for
// the working directory), with `flags` beside O_RDONLY | O_DIRECTORY, and
// lists it. Returns 0, or the errno of the failure, ENOMEM for memory that
// cannot be had, with nothing left open or allocated. It touches nothing
// but its arguments, so a worker thread can run it.
int read_directory_listing(int at, const char *name, int flags, directory_listing *listing);

void free_directory_listing(directory_listing *listing);

// A subdirectory's listing read by a worker thread ahead of its turn; a
// symbolic link put in its place is not followed.
struct listing_job {
    int at;
    const char *name;
    directory_listing listing;
    int failure;  // read_directory_listing's result
};

// The worker's job function.
void run_listing_job(void *job);
