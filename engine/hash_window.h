// SPDX-License-Identifier: MIT
// Hashing files ahead of their turn. A window keeps the files of a run, or
// of a list, in the order they were added. With worker threads, a named
// file is handed to them as it is added; at its turn the thread that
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
// with the thread that prints. While it waits for a file that a worker
// hashes, the thread that prints hashes a later one itself, when no worker
// is free for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/blake2b.h"
#include "engine/hash_file.h"

struct job_queue;

// What the driver decides about the threads of a run.
struct window_workers {
    unsigned workers;         // threads beside this one at most; 0: every file is hashed
                              // at its turn
    unsigned processors;      // threads that may run at once, this one included
    bool count_quota;         // fewer, as a CPU quota allows, counted when the first
                              // worker is due
    bool one_per_processor;   // and no more workers than that, less one
    own_files own;            // the files the workers leave to their turn
    bool flush_before_waits;  // standard output is fully buffered: write it out before a wait
};

// A file that takes longer to hash than a worker takes to start and end.
inline constexpr size_t large_file_bytes = size_t{256} << 10;

struct file_job {
    const char *name;    // null: an entry that only keeps its place
    listed_file listed;  // a file found in a walk, opened relative to its directory
    size_t digest_len;
    hash_key key;        // the run's, or none
    own_files own;       // the files the worker leaves alone
    unsigned char digest[hash_max_digest_bytes];
    hash_result result;
    // Bytes hashed so far, for the progress line: written by the thread that
    // hashes the file, read by the one that prints, both through
    // std::atomic_ref; the job's own, so no thread writes to another's.
    uint64_t hashed;
    bool read_ahead;  // a worker read the file; false: it is hashed at its turn
    bool taken;       // back from the workers
};

struct compress_variant;

// What the progress line counts, kept by the thread that prints.
struct window_progress {
    bool drawn;               // --progress, on a terminal: the window draws the line
    uint64_t files_added;
    uint64_t files_done;
    uint64_t files_total;     // 0: not known (yet)
    uint64_t bytes_done;      // of the files done
    const file_job *turn;     // the file whose turn it is, or null between files
};

struct hash_window {
    job_queue *queue;  // null: every file is hashed at its turn, on this thread
    const compress_variant *lanes;  // the row of lanes, or null: one file at a time
    own_files own;
    bool flush_before_waits;
    // While standard input holds the names or the list: a named file that
    // turns out to be standard input at its turn is not read.
    const standard_files *refused;
    hash_key key;  // every file's
    file_job *jobs;
    size_t capacity;
    uint64_t added;
    uint64_t finished;
    unsigned char *buffer;  // this thread's, for the files it hashes ahead, in lanes too
    window_progress progress;
};

// One entry at a time without workers; with them, as many as keep every
// thread busy. The workers start as the files call for them: once this
// thread has hashed files alone for a while, or comes to a large one with
// more waiting, so that a short run starts none. Every file is hashed with
// `key` (none when its len is 0); with `progress` the window draws the
// progress line (lib/progress.h) as files are hashed, and while it waits.
hash_window hash_window_open(const window_workers &workers, const hash_key &key, bool progress);

// Ends the workers; every entry must have been finished.
void hash_window_close(hash_window *window);

// Whether files may be hashed ahead of their turn.
bool hash_window_reads_ahead(const hash_window &window);

size_t hash_window_pending(const hash_window &window);
bool hash_window_full(const hash_window &window);

// The slot the next entry will take.
size_t hash_window_next_slot(const hash_window &window);

// Adds the next entry, which must fit: a file to hash at digest_len bytes,
// or no file (name null). Returns the entry's slot, 0 to capacity - 1, so
// that callers can keep more about it beside the window.
size_t hash_window_add(hash_window *window, const char *name, size_t digest_len);

// The same for a file found in a walk, named `name` in reports: its
// directory must stay open until the entry is finished.
size_t hash_window_add_listed(hash_window *window, const char *name, const listed_file &listed,
                              size_t digest_len);

struct finished_entry {
    const file_job *job;  // valid until the next entry is added
    size_t slot;
    bool ok;              // hash_named_file's result; false for no file
    bool missing;
    bool passed_over;     // a listed file no longer a regular file: no line, no report
    bool standard_input;  // a refused file that is standard input: not reported
    bool no_descriptor;   // not finished: see hash_window_finish
};

// Finishes the oldest entry: its file hashed, now or by a worker before, and
// reported as hash_named_file reports it. With may_defer, a listed file
// that finds no descriptor free at its turn is not finished: nothing is
// reported and it stays the oldest (no_descriptor), for the caller to free
// one and finish it again.
finished_entry hash_window_finish(hash_window *window, bool may_defer);

// Before this thread waits for input (a list, standard input, a FIFO): the
// output so far is written out, as it is written line by line without
// workers.
void hash_window_before_wait(const hash_window &window);

// The run will add `more` named entries beyond those added so far, and no
// others: the progress line shows how many files there are in all.
void hash_window_expect(hash_window *window, uint64_t more);

// From the thread that prints: draws the progress line again, when the
// window draws one and it is due.
void hash_window_show_progress(const hash_window &window);
