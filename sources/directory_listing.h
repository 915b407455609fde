// SPDX-License-Identifier: MIT
// One directory's entries as a walk of a tree takes them: its regular files
// and subdirectories, in ascending order of the bytes of their names, "."
// and ".." left out. Symbolic links, FIFOs, sockets and devices are passed
// over without being opened.
#pragma once

#include <cstddef>

#include "engine/hash_file.h"

struct listed_entry {
    size_t name;  // offset of the name in the listing's pool
    bool is_directory;
};

// The directory's descriptor (engine/hash_file.h: its files are opened
// through it) is made on whatever thread lists the directory; once the
// listing is handed over, only the thread that walks counts its users.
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
