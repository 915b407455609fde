// SPDX-License-Identifier: MIT
// The policy of the threads that hash files (-j): how many there may be,
// when they start, and what they leave alone. The job queue only keeps to
// what this decides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file_identity.h"
#include "parallel/job_queue.h"

inline constexpr unsigned max_jobs = 1024;

// What the run decides about its threads before the first file.
struct window_workers {
    unsigned workers;        // threads beside this one at most; 0: every file is hashed
                             // at its turn
    unsigned processors;     // threads that may run at once, this one included
    bool one_per_processor;  // no more workers than the processors, less one
    file_set left_alone;     // the files the workers leave to their turn
    // Without workers: this thread may still read regular files ahead of
    // their turn, several at once in lanes, where the processor has a row
    // of them that beats one message at a time.
    bool lanes_alone = false;
};

// The threads for `jobs` at once (0: one per processor available), the
// thread that prints included: none beside it for one job, on one
// processor, or when a standard descriptor is closed, since a file a worker
// opened on it could be taken for it by this thread meanwhile. The same
// holds for files read ahead in lanes on this thread alone, which then
// reads none ahead.
window_workers plan_file_workers(unsigned jobs, const standard_files &standard);

// The thread that prints hashes alone at first: for this long, longer than
// starting a worker and ending it takes (a few hundred microseconds on a
// virtual machine, where waking a processor is slow), so that a short run
// starts no thread; or until it comes, with more files waiting, to a file
// that takes longer to hash than a worker takes to start and end.
inline constexpr uint64_t solo_ns = 1'000'000;
inline constexpr size_t large_file_bytes = size_t{256} << 10;

// What the workers may be once they are due, each holding
// `descriptors_each` descriptors and `bytes_each` bytes of address space at
// once, such that the thread that prints can still open and map whatever
// it would without them, and hold `descriptors_reserved` more besides (with
// `own_tables`, in tables of their own: parallel/worker_limits.h): the
// processors (fewer, as a CPU quota allows) and the workers the limits on
// descriptors and on the address space leave room for. Counting these costs
// a fresh process a few hundred microseconds, more than a short run takes,
// so it is done only when the first worker is due.
worker_allowance allow_file_workers(const window_workers &plan, unsigned descriptors_each,
                                    size_t bytes_each, unsigned descriptors_reserved,
                                    bool own_tables);

// The same for one thread beside this one that needs no descriptor of its
// own, such as the one that lists directories ahead of a walk.
worker_allowance allow_one_helper(size_t bytes_each);
