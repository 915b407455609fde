// SPDX-License-Identifier: MIT
#include "engine/hash_ahead.h"

#include <cerrno>
#include <cstdlib>

#include "engine/hash_file.h"
#include "lib/job_queue.h"
#include "lib/xalloc.h"

namespace {

// Failures that only hashing many files at once brings about.
bool shortage(int failure)
{
    return failure == EMFILE || failure == ENFILE || failure == ENOMEM;
}

// The result a worker handed back, as hash_named_file would give it. Nothing
// was read before a shortage, so hashing again here reads what the worker
// would have.
bool settle_ahead(file_job *job, bool *missing)
{
    if (job->before_reading && shortage(job->failure))
        return hash_named_file_at(job->name, job->digest, job->digest_len, missing);
    return settle_hash_result(job->name, job->failure, job->before_reading, missing);
}

// Named files go to the workers, when there are any; standard input is read
// by this thread, at its turn.
bool hashed_ahead(const hash_window &window, const char *name)
{
    return window.workers != nullptr && name != nullptr && !is_stdin_name(name);
}

}  // namespace

void run_file_job(void *job)
{
    auto *file = static_cast<file_job *>(job);
    file->failure =
        hash_file_quietly(file->name, file->digest, file->digest_len, &file->before_reading);
}

hash_window hash_window_open(job_queue *workers)
{
    size_t capacity = workers != nullptr ? job_queue_capacity(workers) : 1;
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
    if (hashed_ahead(*window, name))
        job_queue_submit(window->workers, &job);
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
        job_queue_take(window->workers);
        entry.ok = settle_ahead(&job, &entry.missing);
    } else {
        entry.ok = hash_named_file_at(job.name, job.digest, job.digest_len, &entry.missing);
    }
    return entry;
}
