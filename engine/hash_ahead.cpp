// SPDX-License-Identifier: MIT
#include "engine/hash_ahead.h"

#include <cstdlib>

#include "engine/hash_file.h"
#include "lib/job_queue.h"
#include "lib/xalloc.h"

namespace {

// Named files go to the workers, when there are any; standard input is read
// by this thread, at its turn.
bool hashed_ahead(const hash_window &window, const char *name)
{
    return window.workers.queue != nullptr && name != nullptr && !is_stdin_name(name);
}

}  // namespace

// Without scratch memory for its buffer, a worker leaves every file to its
// turn: the run goes on as if there were one worker fewer.
void run_file_job(void *job, void *scratch)
{
    auto *file = static_cast<file_job *>(job);
    file->left = scratch == nullptr ||
                 !hash_file_ahead(file->name, file->own, static_cast<unsigned char *>(scratch),
                                  file->digest, file->digest_len, &file->failure);
}

hash_window hash_window_open(const hash_workers &workers)
{
    size_t capacity = workers.queue != nullptr ? job_queue_capacity(workers.queue) : 1;
    auto *jobs = static_cast<file_job *>(alloc_or_die(capacity * sizeof(file_job)));
    return {workers, jobs, capacity, 0, 0};
}

void hash_window_close(hash_window *window)
{
    free(window->jobs);
    window->jobs = nullptr;
}

size_t hash_window_pending(const hash_window &window)
{
    return static_cast<size_t>(window.added - window.finished);
}

bool hash_window_full(const hash_window &window)
{
    return hash_window_pending(window) == window.capacity;
}

size_t hash_window_next_slot(const hash_window &window)
{
    return window.added % window.capacity;
}

size_t hash_window_add(hash_window *window, const char *name, size_t digest_len)
{
    size_t slot = hash_window_next_slot(*window);
    window->added++;
    file_job &job = window->jobs[slot];
    job.name = name;
    job.digest_len = digest_len;
    if (hashed_ahead(*window, name)) {
        job.own = window->workers.own;
        job_queue_submit(window->workers.queue, &job);
    }
    return slot;
}

finished_entry hash_window_finish(hash_window *window)
{
    size_t slot = window->finished++ % window->capacity;
    file_job &job = window->jobs[slot];
    finished_entry entry{&job, slot, false, false};
    if (job.name == nullptr)
        return entry;
    if (hashed_ahead(*window, job.name)) {
        // Jobs go to the queue in window order, so the queue's oldest is this one.
        job_queue_take(window->workers.queue);
        if (!job.left) {
            entry.ok = settle_hash_result(job.name, job.failure, false, &entry.missing);
            return entry;
        }
    }
    // Not read ahead: hashed and reported here, as the run without workers
    // does it, a failed open included.
    entry.ok = hash_named_file_at(job.name, job.digest, job.digest_len, &entry.missing);
    return entry;
}
