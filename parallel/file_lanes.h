// SPDX-License-Identifier: MIT
// Hashing several files at once on one worker: each in a lane of a
// multi-message compression, read in the usual 32 KiB pieces, one block of
// each compressed per step, and each finished with its own length, final
// block and digest length.
#pragma once

#include <cstddef>

#include "engine/compress.h"
#include "parallel/job_queue.h"

// A step of lanes costs the same however many are busy: with fewer files
// than this, one message at a time is faster (two busy lanes of eight run
// at about 0.86 times the speed of one message, three at 1.3 times).
inline constexpr unsigned lanes_busy_min = 3;

// The scratch memory a worker needs for `lanes` files at once: a read buffer
// for each, and the block each holds back until it knows whether the file
// ends there.
size_t file_lanes_scratch_bytes(unsigned lanes);

// Hashes the file of the window's job `first` (the queue's jobs are the
// window's slots, parallel/hash_window.h) and of the jobs it claims in the
// lanes of `variant`, a row of lanes of the compression table, and hands
// each back as soon as it is hashed, or left to its turn. It claims a job
// whenever a lane is free, `most` in all, `first` included (SIZE_MAX: as
// many as come), and only while that keeps lanes_busy_min files busy: the
// jobs it leaves go to another thread, or to their turn, rather than to
// lanes mostly empty. The thread that prints, which must come back to its
// output, gives a bound, and it draws the progress line (`draws`) as it
// reads. Once fewer than lanes_busy_min files are left, they are hashed
// one after the other, alone.
void hash_files_in_lanes(job_queue *queue, claimed_job first, unsigned char *scratch,
                         const compress_variant &variant, size_t most, bool draws);
