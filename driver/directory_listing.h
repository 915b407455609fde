// SPDX-License-Identifier: MIT
// One directory's entries as a walk of a tree takes them: its regular files
// and subdirectories, in ascending order of the bytes of their names, "."
// and ".." left out. Symbolic links, FIFOs, sockets and devices are passed
// over without being opened.
#pragma once

#include <cstddef>

#include "lib/job_queue.h"

struct listed_entry {
    size_t name;  // offset of the name in the listing's pool
    bool is_directory;
};

// A listed directory's descriptor, through which its files are opened and
// its subdirectories entered: held by the walk while it is in the
// directory or below it, and by each file listed there that waits for its
// turn; closed when the last lets go. Made on whatever thread lists the
// directory; once the listing is handed over, only the thread that prints
// touches it.
struct open_directory {
    int fd;
    unsigned users;
    bool left;  // the walk let go while files still held it
};

// Lets go of the directory; true when that closed one the walk had left.
bool release_directory(open_directory *dir);

struct directory_listing {
    open_directory *dir;  // while it has entries to open, else null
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

// The position of the first directory entry from `from` on, or the count.
size_t next_directory_entry(const directory_listing &listing, size_t from);

// A job lists many small directories, so that the thread that runs it is
// woken once for all of them; and few large ones, so that the listings
// read ahead stay a few pages of memory.
inline constexpr size_t listings_per_job = 64;
inline constexpr size_t entries_per_job = 4096;

// Failures that only reading ahead brings about, for want of a descriptor
// or of memory: the directory is read again at its turn.
bool listing_shortage(int failure);

// Sibling subdirectories listed by a worker thread ahead of their turn, in
// the order a walk takes them: from entry `first` of the parent on, each
// next subdirectory after one that holds none, up to `wanted` of them (at
// most listings_per_job) or entries_per_job entries. A symbolic link put in
// the place of one is not followed.
struct listing_job {
    int at;                    // the parent, open
    directory_listing parent;  // its entries, only read while the job runs
    size_t first;
    size_t wanted;
    size_t count;              // listings made
    size_t entries[listings_per_job];
    directory_listing listings[listings_per_job];
    int failures[listings_per_job];  // read_directory_listing's results
};

// Whether the job's listing i ends its run: the walk goes into that
// directory's subdirectories next, or must read it again.
bool ends_run(const listing_job &job, size_t i);

// Makes the job's listings, on whatever thread.
void list_ahead(listing_job *job);

// The worker's job function; it needs no scratch memory.
void run_listing_job(job_queue *queue, claimed_job first, void *scratch);
