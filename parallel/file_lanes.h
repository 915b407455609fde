// SPDX-License-Identifier: MIT
// Hashing several files at once on one worker: each in a lane of a
// multi-message compression, read in the usual 32 KiB pieces, one block of
// each compressed per step, and each finished with its own length, final
// block and digest length.
#pragma once

#include <cstddef>

#include "engine/compress.h"
#include "parallel/job_queue.h"

// The scratch memory a worker needs for `lanes` files at once: a read buffer
// for each, and the block each holds back until it knows whether the file
// ends there.
size_t file_lanes_scratch_bytes(unsigned lanes);

// Hashes the file of the window's job `first` (the queue's jobs are the
// window's slots, parallel/hash_window.h) and of the jobs it claims in the
// lanes of `variant`, a row of lanes of the compression table, and hands
// each back as soon as it is hashed, or left to its turn. A worker claims
// more whenever a lane is free (`refill`); the thread that prints, which
// must come back to its output, only at the start, and it draws the
// progress line (`draws`) as it reads. When no more jobs come and one file
// is left, it is hashed alone, which is faster than a step of lanes that
// are mostly empty.
void hash_files_in_lanes(job_queue *queue, claimed_job first, unsigned char *scratch,
                         const compress_variant &variant, bool refill, bool draws);
