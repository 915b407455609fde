// SPDX-License-Identifier: MIT
// Hashing files ahead of their turn. A window keeps the files of a run, or
// of a list, in the order they were added. With worker threads, a named
// file is handed to a worker as it is added; at its turn the thread that
// prints takes the result back and reports it. Without workers, and always
// for "-", a file is hashed on this thread at its turn. Results come back in
// the order the files were added, so nothing printed depends on the number
// of workers.
//
// Workers only read regular files ahead, never the process's own standard
// input, output or error. Anything else (a FIFO, a terminal, a device) is
// opened, waited for and read by the thread that prints, at its turn, as a
// run without workers does. Workers only open, read, hash and close.
// Diagnostics, quoting, standard input and the process-wide variables stay
// with the thread that prints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/globals.h"
#include "engine/blake2b.h"
#include "engine/hash_file.h"

struct file_job {
    const char *name;  // null: an entry that only keeps its place
    size_t digest_len;
    own_files own;     // the files the worker leaves alone
    unsigned char digest[hash_max_digest_bytes];
    int failure;  // 0, or the errno of a failed read or close
    bool left;    // the worker read nothing ahead: the file is hashed at its turn
};

struct hash_window {
    hash_workers workers;  // queue null: every file is hashed at its turn, on this thread
    file_job *jobs;
    size_t capacity;
    uint64_t added;
    uint64_t finished;
};

// The workers' job function, and the scratch memory each worker needs for it.
void run_file_job(void *job, void *scratch);
inline constexpr size_t file_job_scratch_bytes = hash_read_buffer_bytes;

// One entry at a time without workers; as many as the queue holds with them.
hash_window hash_window_open(const hash_workers &workers);
void hash_window_close(hash_window *window);

size_t hash_window_pending(const hash_window &window);
bool hash_window_full(const hash_window &window);

// The slot the next entry will take.
size_t hash_window_next_slot(const hash_window &window);

// Adds the next entry, which must fit: a file to hash at digest_len bytes,
// or no file (name null). Returns the entry's slot, 0 to capacity - 1, so
// that callers can keep more about it beside the window.
size_t hash_window_add(hash_window *window, const char *name, size_t digest_len);

struct finished_entry {
    const file_job *job;  // valid until the next entry is added
    size_t slot;
    bool ok;              // hash_named_file's result; false for no file
    bool missing;
};

// Finishes the oldest entry: its file hashed, now or by a worker before, and
// reported as hash_named_file reports it.
finished_entry hash_window_finish(hash_window *window);
