// SPDX-License-Identifier: MIT
#include "engine/hash_window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#include "engine/file_lanes.h"
#include "engine/hash_file.h"
#include "engine/stream.h"
#include "lib/job_queue.h"
#include "lib/progress.h"
#include "lib/xalloc.h"

namespace {

// Named files go to the workers, when there are any; standard input is read
// by this thread, at its turn.
bool hashed_ahead(const hash_window &window, const char *name)
{
    return window.queue != nullptr && name != nullptr && !is_stdin_name(name);
}

// Without a buffer, a file is left to its turn: the run goes on as if
// there were one worker fewer.
void read_ahead(file_job *job, unsigned char *buffer, const hash_window *progress)
{
    job->read_ahead = buffer != nullptr && hash_file_ahead(job, buffer, progress);
}

void run_file_job(job_queue *queue, claimed_job first, void *scratch)
{
    read_ahead(static_cast<file_job *>(first.job), static_cast<unsigned char *>(scratch),
               nullptr);
    job_queue_done(queue, first.ticket);
}

// Without scratch memory for its buffers, a worker leaves every file it
// takes to its turn.
void run_file_jobs_in_lanes(job_queue *queue, claimed_job first, void *scratch)
{
    if (scratch == nullptr) {
        run_file_job(queue, first, nullptr);
        return;
    }
    hash_files_in_lanes(queue, first, static_cast<unsigned char *>(scratch), *hash_best_lanes(),
                        true, nullptr);
}

// With more files waiting, a large one at its turn lets the workers start
// now, rather than after this thread has hashed it alone.
void allow_workers_for_large_file(hash_window *window, const file_job &job)
{
    if (job_queue_workers_allowed(window->queue) || hash_window_pending(*window) <= 1)
        return;
    struct stat file;
    int found = job.listed.directory >= 0
                    ? fstatat(job.listed.directory, job.listed.entry, &file, AT_SYMLINK_NOFOLLOW)
                    : stat(job.name, &file);
    if (found == 0 && S_ISREG(file.st_mode) &&
        static_cast<size_t>(file.st_size) >= large_file_bytes)
        job_queue_allow_workers(window->queue);
}

// Files in flight per thread, this one included: enough that a worker finds
// its next file waiting while this thread writes the lines before it, yet
// a bounded number.
constexpr size_t files_in_flight_per_thread = 2;

// The window whose progress line the thread that prints draws as it
// hashes, or null.
const hash_window *progress_of(const hash_window &window)
{
    return window.progress.drawn ? &window : nullptr;
}

// In lanes where the workers have them: then more files wait, and the oldest
// is hashed meanwhile anyway.
void help_with(hash_window *window, claimed_job claimed)
{
    if (window->buffer == nullptr)
        window->buffer = static_cast<unsigned char *>(
            malloc(window->lanes != nullptr ? file_lanes_scratch_bytes(window->lanes->lanes)
                                            : hash_read_buffer_bytes));
    if (window->lanes != nullptr && window->buffer != nullptr) {
        hash_files_in_lanes(window->queue, claimed, window->buffer, *window->lanes, false,
                            progress_of(*window));
        return;
    }
    read_ahead(static_cast<file_job *>(claimed.job), window->buffer, progress_of(*window));
    job_queue_done(window->queue, claimed.ticket);
}

// Takes the oldest job back, hashing later ones meanwhile when no worker is
// free for them; true when it was hashed ahead, false when no worker had
// claimed it, so that it is this thread's to hash at its turn.
bool take_oldest(hash_window *window)
{
    bool may_wait = false;
    for (;;) {
        taken_job taken = job_queue_take(window->queue, may_wait);
        switch (taken.step) {
        case take_step::ran:
            return true;
        case take_step::yours:
            return false;
        case take_step::help:
            help_with(window, taken.claimed);
            break;
        case take_step::waiting:
            hash_window_before_wait(*window);
            hash_window_show_progress(*window);
            may_wait = true;
            break;
        }
    }
}

// While it waits for a worker, the thread that prints wakes as often as
// the progress line may be drawn.
constexpr uint64_t progress_wake_ns = progress_redraw_ns;

}  // namespace

hash_window hash_window_open(const window_workers &workers, const hash_key &key, bool progress)
{
    window_progress counts{progress, 0, 0, 0, 0, nullptr};
    if (workers.workers == 0) {
        auto *job = static_cast<file_job *>(alloc_or_die(sizeof(file_job)));
        return {.queue = nullptr,
                .lanes = nullptr,
                .own = {},
                .flush_before_waits = false,
                .refused = nullptr,
                .key = key,
                .jobs = job,
                .capacity = 1,
                .added = 0,
                .finished = 0,
                .buffer = nullptr,
                .progress = counts};
    }
    // With lanes, a worker holds as many files as its variant has lanes.
    // Workers beyond the processors only run while others wait.
    const compress_variant *lanes = hash_best_lanes();
    unsigned per_worker = lanes != nullptr ? lanes->lanes : 1;
    unsigned running = std::min(workers.workers, workers.processors - 1);
    size_t capacity = files_in_flight_per_thread * (running * per_worker + 1);
    size_t scratch =
        lanes != nullptr ? file_lanes_scratch_bytes(per_worker) : hash_read_buffer_bytes;
    job_queue *queue = job_queue_create(
        {workers.workers, workers.processors, workers.count_quota, workers.one_per_processor,
         per_worker, per_worker, capacity, scratch, true},
        lanes != nullptr ? run_file_jobs_in_lanes : run_file_job);
    if (progress)
        job_queue_limit_sleep(queue, progress_wake_ns);
    auto *jobs = static_cast<file_job *>(alloc_or_die(capacity * sizeof(file_job)));
    return {.queue = queue,
            .lanes = lanes,
            .own = workers.own,
            .flush_before_waits = workers.flush_before_waits,
            .refused = nullptr,
            .key = key,
            .jobs = jobs,
            .capacity = capacity,
            .added = 0,
            .finished = 0,
            .buffer = nullptr,
            .progress = counts};
}

void hash_window_close(hash_window *window)
{
    if (window->queue != nullptr)
        job_queue_stop(window->queue);
    free(window->jobs);
    free(window->buffer);
    *window = {};
}

bool hash_window_reads_ahead(const hash_window &window)
{
    return window.queue != nullptr;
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

size_t hash_window_add_listed(hash_window *window, const char *name, const listed_file &listed,
                              size_t digest_len)
{
    size_t slot = hash_window_next_slot(*window);
    window->added++;
    file_job &job = window->jobs[slot];
    job.name = name;
    job.listed = listed;
    job.digest_len = digest_len;
    job.key = window->key;
    job.hashed = 0;
    job.taken = false;
    window->progress.files_added += name != nullptr;
    if (hashed_ahead(*window, name)) {
        job.own = window->own;
        job.read_ahead = false;
        job_queue_submit(window->queue, &job);
    }
    return slot;
}

size_t hash_window_add(hash_window *window, const char *name, size_t digest_len)
{
    return hash_window_add_listed(window, name, {-1, nullptr}, digest_len);
}

namespace {

// What a file hashed ahead, or at its turn, comes to.
void settle(finished_entry *entry, const file_job &job, const hash_result &result)
{
    entry->passed_over = result.passed_over;
    entry->standard_input = result.standard_input;
    entry->ok = result.passed_over || (!result.standard_input &&
                                       settle_hash_result(job.name, result, &entry->missing));
}

bool short_of_descriptors(const file_job &job, const hash_result &result)
{
    return job.listed.directory >= 0 && result.at_open &&
           (result.failure == EMFILE || result.failure == ENFILE);
}

// The file of the oldest job, hashed ahead or now at its turn, and
// settled; false when it is left unfinished for want of a descriptor (with
// may_defer). *at_turn: it was hashed here, now.
bool finish_file(hash_window *window, file_job &job, bool may_defer, finished_entry *entry,
                 bool *at_turn)
{
    *at_turn = false;
    // Jobs go to the queue in window order, so the queue's oldest is this one.
    if (hashed_ahead(*window, job.name) && !job.taken) {
        allow_workers_for_large_file(window, job);
        job.taken = true;
        if (take_oldest(window) && job.read_ahead) {
            settle(entry, job, job.result);
            return true;
        }
    }
    // Not read ahead: hashed and reported here, as the run without workers
    // does it, a failed open included. Opening it may wait. What a worker
    // counted before it left the file is counted again from the start.
    hash_window_before_wait(*window);
    job.hashed = 0;
    *at_turn = true;
    hash_result result =
        hash_file_at_turn(job.name, job.listed, window->refused, job.digest, job.digest_len,
                          job.key, {&job.hashed, progress_of(*window)});
    if (may_defer && short_of_descriptors(job, result)) {
        entry->no_descriptor = true;
        return false;
    }
    settle(entry, job, result);
    return true;
}

// A file hashed here was drawn as its pieces came. Files hashed ahead come
// back as fast as a few microseconds each when no wait comes between (a
// wait draws as it goes), faster than the clock is worth reading for.
constexpr unsigned files_between_looks = 32;

}  // namespace

finished_entry hash_window_finish(hash_window *window, bool may_defer)
{
    size_t slot = window->finished % window->capacity;
    file_job &job = window->jobs[slot];
    finished_entry entry{&job, slot, false, false, false, false, false};
    if (job.name == nullptr) {
        window->finished++;
        return entry;
    }
    window_progress &progress = window->progress;
    progress.turn = &job;
    bool at_turn;
    bool finished = finish_file(window, job, may_defer, &entry, &at_turn);
    progress.turn = nullptr;
    if (!finished)
        return entry;
    window->finished++;
    progress.files_done++;
    progress.bytes_done += job.hashed;
    if (!at_turn && progress.files_done % files_between_looks == 0)
        hash_window_show_progress(*window);
    return entry;
}

void hash_window_before_wait(const hash_window &window)
{
    if (window.flush_before_waits)
        flush_whole_lines(stdout);
}

void hash_window_expect(hash_window *window, uint64_t more)
{
    window->progress.files_total = window->progress.files_added + more;
}

namespace {

// A worker may be writing the count meanwhile. (std::atomic_ref takes no
// const object; a load writes nothing.)
uint64_t hashed_so_far(const file_job &job)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(job.hashed))
        .load(std::memory_order_relaxed);
}

}  // namespace

// The bytes of the files done, of the one whose turn it is, and of those
// that workers are hashing ahead; the name of the file whose turn it is,
// or else of the oldest still to come, whose names last until their turn.
void hash_window_show_progress(const hash_window &window)
{
    const window_progress &progress = window.progress;
    if (!progress.drawn || !progress_due())
        return;
    progress_counts counts{progress.files_done, progress.files_total, progress.bytes_done,
                           nullptr};
    // The file whose turn it is stays the oldest entry until it is finished.
    uint64_t entry = window.finished;
    if (progress.turn != nullptr) {
        counts.bytes += hashed_so_far(*progress.turn);
        counts.name = progress.turn->name;
        entry++;
    }
    for (; entry < window.added; entry++) {
        const file_job &job = window.jobs[entry % window.capacity];
        counts.bytes += hashed_so_far(job);
        if (counts.name == nullptr)
            counts.name = job.name;
    }
    progress_draw(counts);
}
