// SPDX-License-Identifier: MIT
// Hashing files ahead of their turn. A window keeps the entries of a run,
// or of a list, in the order they were added, each in a slot of its own.
// With worker threads, a named file is handed to them as it is added; at
// its turn the thread that prints takes the result back and reports it.
// Without workers, and always for "-", a file is hashed on this thread at
// its turn, unless the processor has a row of lanes that beats one message
// at a time: then this thread reads the regular files among the next few
// entries ahead, several at once in lanes, when it comes to the oldest of
// them. Results come back in the order the entries were added, each as
// hashing the file at its turn would have given it (its digest, or its one
// diagnostic), so nothing printed depends on the number of workers.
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

#include "engine/hash_file.h"
#include "parallel/worker_plan.h"

struct compress_variant;

// One entry of the window, from its adding to its finishing: the file to
// hash, and what the caller keeps about the entry until its report.
struct window_slot {
    file_job job;
    bool read_ahead;  // a worker read the file; false: it is hashed at its turn
    bool taken;       // back from the workers
    // The caller's: a copy of the text the entry's name points into (a name
    // from a walk or a file of names, which the next one overwrites, or a
    // list line), the name's number in its file of names or the line's in
    // its list, and the digest text the line gives.
    char *text;
    size_t text_capacity;
    size_t held;  // bytes of text the caller counts as held for the entry
    uint64_t number;
    const char *expected_hex;  // null: none
    size_t expected_hex_len;
};

struct hash_window {
    // null: every file is hashed at its turn, on this thread; without
    // workers, the queue of the files this thread reads ahead in lanes
    job_queue *queue;
    const compress_variant *lanes;  // the row of lanes, or null: one file at a time
    window_workers plan;
    unsigned threads;  // that hash files at once, this one included, as far as known
    // While standard input holds the names or the list: a named file that
    // turns out to be standard input at its turn is not read.
    const standard_files *refused;
    hash_key key;  // every file's
    window_slot *slots;
    uint64_t *hashed;  // each slot's count of bytes hashed, for the progress line
    size_t capacity;
    uint64_t added;
    uint64_t finished;
    uint64_t files_added;  // entries that name a file
    bool progress;         // the progress line is drawn
    uint64_t started_ns;   // when the thread that prints began to hash alone
    unsigned descriptors_reserved;  // for this thread, out of the workers' share
    unsigned char *buffer;  // this thread's, for the files it hashes ahead, in lanes too
};

// One entry at a time without workers, or as many as fill this thread's
// lanes twice; with workers, as many as keep every thread busy. The
// workers start as the files call for them: once this thread has hashed
// files alone for a while, or comes to a large one with more waiting, so
// that a short run starts none. Every file is hashed with
// `key` (none when its len is 0); with `progress` the window tells the
// progress line (lib/progress.h) what it counts, and draws it as files are
// hashed and while it waits.
hash_window hash_window_open(const window_workers &workers, const hash_key &key, bool progress);

// Ends the workers; every entry must have been finished.
void hash_window_close(hash_window *window);

// Whether files may be hashed ahead of their turn.
bool hash_window_reads_ahead(const hash_window &window);

// Keeps `count` descriptors more for this thread than the workers leave
// it, for a caller that will hold that many beside its own; before the
// first entry is added.
void hash_window_reserve_descriptors(hash_window *window, unsigned count);

size_t hash_window_pending(const hash_window &window);
bool hash_window_full(const hash_window &window);

// The slot the next entry will take, for the caller to keep in it what the
// entry's report needs before adding it.
window_slot *hash_window_next(hash_window *window);

// Copies `size` bytes of text into the slot, where they last until its
// entry is added again; null, keeping nothing, when the memory cannot be
// had.
char *keep_text(window_slot *slot, const char *text, size_t size);

// Once the entry is reported: a text kept for it that a long line made
// large is given back, so that what the slots keep stays small.
void forget_text(window_slot *slot);

// The slot of a job that the window's queue hands out: the window makes
// the queue with its slots as the owner, and submits each entry's slot.
inline window_slot &slot_of(const job_queue *queue, claimed_job claimed)
{
    return static_cast<window_slot *>(job_queue_owner(queue))[claimed.job];
}

// Adds the next entry, which must fit: a file to hash at digest_len bytes,
// named `name` in reports and, for a file found in a walk, opened through
// `listed`, whose directory must stay open until the entry is finished; or
// no file (name null).
void hash_window_add(hash_window *window, const char *name, const listed_file &listed,
                     size_t digest_len);

struct finished_entry {
    window_slot *slot;    // valid until the next entry is added
    bool ok;              // hashed, or missing under --ignore-missing; false for no file
    bool missing;
    bool passed_over;     // a listed file no longer a regular file: no line, no report
    bool standard_input;  // a refused file that is standard input: not reported
    bool no_descriptor;   // not finished: see hash_window_finish
};

// Finishes the oldest entry: its file hashed, now or by a worker before, and
// its failure reported (settle_hash_result). With may_defer, a listed file
// that finds no descriptor free at its turn is not finished: nothing is
// reported and it stays the oldest (no_descriptor), for the caller to free
// one and finish it again.
finished_entry hash_window_finish(hash_window *window, bool may_defer);

// The run will add `more` named entries beyond those added so far, and no
// others: the progress line shows how many files there are in all.
void hash_window_expect(hash_window *window, uint64_t more);
