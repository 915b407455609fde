// SPDX-License-Identifier: MIT
#include "parallel/hash_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/compress.h"
#include "engine/descriptor_table.h"
#include "lib/clock.h"
#include "lib/output_blocks.h"
#include "lib/progress.h"
#include "lib/xalloc.h"
#include "parallel/file_lanes.h"
#include "parallel/job_queue.h"
#include "parallel/loose_job.h"

namespace {

// Named files go to the workers, when there are any; standard input is read
// by this thread, at its turn.
bool hashed_ahead(const hash_window &window, const char *name)
{
    return window.queue != nullptr && name != nullptr && !is_stdin_name(name);
}

// Without a buffer, a file is left to its turn: the run goes on as if
// there were one worker fewer.
void hash_job_ahead(window_slot *slot, unsigned char *buffer, bool draws)
{
    slot->read_ahead = buffer != nullptr && hash_file_ahead(&slot->job, buffer, draws);
}

// What a worker that hashes one file at a time needs: a read buffer, and
// room for the name it opens by while the job is loose.
constexpr size_t single_scratch_bytes = hash_read_buffer_bytes + loose_name_bytes;

// The file is opened from a copy of its job, held loose, so that the thread
// that prints can take it back while this worker waits for a processor.
void run_file_job(job_queue *queue, claimed_job first, void *scratch)
{
    window_slot &slot = slot_of(queue, first);
    auto *buffer = static_cast<unsigned char *>(scratch);
    if (buffer == nullptr) {
        hash_job_ahead(&slot, nullptr, false);
        job_queue_done(queue, first.ticket);
        return;
    }
    file_job copy;
    bool loose = copy_job_to_open_loose(
        slot.job, &copy, reinterpret_cast<char *>(buffer + hash_read_buffer_bytes));
    if (loose)
        job_queue_loosen(queue, first.ticket);
    bool passed_over;
    byte_source source = open_ahead(copy, &passed_over);
    if (loose && !job_queue_pin(queue, first.ticket)) {
        if (source.fd >= 0)
            close(source.fd);
        return;
    }
    slot.read_ahead = hash_opened_ahead(&slot.job, source, passed_over, buffer, false);
    job_queue_done(queue, first.ticket);
}

// The files a worker takes into its lanes at least, when that many wait,
// and so those the workers that run are counted to take: as many as the
// row of one set of lanes holds, where wider rows of two sets fill only
// with more files than that waiting for each thread.
unsigned files_per_batch(const compress_variant &lanes)
{
    const compress_variant *narrower = hash_narrower_lanes(lanes);
    return narrower != nullptr ? narrower->lanes : lanes.lanes;
}

// A thread's share of `waiting` files, when they are spread over the
// `threads` that hash at once: a batch of lanes takes no more than that, so
// that the others find files to hash meanwhile, and a large file late in a
// batch is not left to one thread alone.
size_t share_of(size_t waiting, size_t threads)
{
    return (waiting + threads - 1) / threads;
}

// Without scratch memory for its buffers, a worker leaves every file it
// takes to its turn.
void run_file_jobs_in_lanes(job_queue *queue, claimed_job first, void *scratch)
{
    if (scratch == nullptr) {
        run_file_job(queue, first, nullptr);
        return;
    }
    // Its share, as the thread that prints takes its own: the first worker
    // to come would otherwise fill all its lanes, and with wide rows leave
    // the other threads little or nothing.
    const compress_variant &lanes = *hash_best_lanes();
    size_t share = share_of(job_queue_unclaimed(queue) + 1, job_queue_processors(queue));
    hash_files_in_lanes(queue, first, static_cast<unsigned char *>(scratch), lanes,
                        std::max<size_t>(share, files_per_batch(lanes)), false);
}

// Files in flight per thread, this one included: enough that a worker finds
// its next file waiting while this thread writes the lines before it, yet
// a bounded number.
constexpr size_t files_in_flight_per_thread = 2;

// A slot keeps its text for the next entry, unless a long line made it
// large: then it is given back, so that what the slots keep stays small.
constexpr size_t text_kept_bytes = 4096;

// While it waits for a worker, the thread that prints wakes as often as
// the progress line may be drawn.
constexpr uint64_t progress_wake_ns = progress_redraw_ns;

window_slot *new_slots(size_t capacity, uint64_t *hashed)
{
    auto *slots = static_cast<window_slot *>(alloc_or_die(capacity * sizeof(window_slot)));
    for (size_t i = 0; i < capacity; i++) {
        slots[i] = {};
        slots[i].job.hashed = &hashed[i];
    }
    return slots;
}

// The window's queue, sized to the threads that run at once: with lanes, a
// worker holds as many files as its variant has lanes, and workers beyond
// the processors only run while others wait. Without workers, this thread
// holds as many in its lanes.
job_queue *open_queue(const window_workers &workers, const compress_variant *lanes,
                      window_slot **slots, uint64_t **hashed, size_t *capacity)
{
    unsigned per_worker = lanes != nullptr ? lanes->lanes : 1;
    unsigned running = std::min(workers.workers, workers.processors - 1);
    unsigned own = workers.workers == 0 ? per_worker : 1;
    *capacity = files_in_flight_per_thread * (running * per_worker + own);
    *hashed = static_cast<uint64_t *>(alloc_or_die(*capacity * sizeof(uint64_t)));
    *slots = new_slots(*capacity, *hashed);
    queue_shape shape{.workers = workers.workers,
                      .processors = workers.processors,
                      .jobs_per_worker = lanes != nullptr ? files_per_batch(*lanes) : 1,
                      .capacity = *capacity,
                      .scratch_bytes = lanes != nullptr ? file_lanes_scratch_bytes(per_worker)
                                                        : single_scratch_bytes,
                      .submitter_first = true,
                      .own_descriptors = workers.workers > 0 && own_descriptor_tables_possible()};
    return job_queue_create(shape, lanes != nullptr ? run_file_jobs_in_lanes : run_file_job,
                            *slots);
}

// The threads that hash at once with this many workers on this many
// processors, this one included.
unsigned threads_at_once(unsigned workers, unsigned processors)
{
    return std::min(workers + 1, std::max(processors, 1U));
}

// Workers start now: counted, from the plan, as the limits allow.
void allow_workers(hash_window *window)
{
    unsigned per_worker = window->lanes != nullptr ? window->lanes->lanes : 1;
    size_t scratch = window->lanes != nullptr ? file_lanes_scratch_bytes(per_worker)
                                              : single_scratch_bytes;
    worker_allowance allowance =
        allow_file_workers(window->plan, per_worker, job_queue_worker_bytes(scratch),
                           window->descriptors_reserved, job_queue_own_descriptors(window->queue));
    job_queue_allow_workers(window->queue, allowance);
    window->threads = threads_at_once(allowance.workers, allowance.processors);
}

// Whether workers may yet be let start: the plan has some, and they have
// not been.
bool workers_due_later(const hash_window &window)
{
    return window.plan.workers > 0 && !job_queue_workers_allowed(window.queue);
}

// This thread hashes alone at first, and lets workers start once it has
// done so for a while with more than the oldest file waiting.
void allow_workers_in_time(hash_window *window)
{
    if (workers_due_later(*window) && job_queue_unclaimed(window->queue) > 1 &&
        clock_now_ns() - window->started_ns >= solo_ns)
        allow_workers(window);
}

// With more files waiting, a large one at its turn lets the workers start
// now, rather than after this thread has hashed it alone.
void allow_workers_for_large_file(hash_window *window, const file_job &oldest)
{
    if (!workers_due_later(*window) || hash_window_pending(*window) <= 1)
        return;
    struct stat file;
    int found = oldest.listed.directory != nullptr
                    ? fstatat(oldest.listed.directory->fd, oldest.listed.entry, &file,
                              AT_SYMLINK_NOFOLLOW)
                    : stat(oldest.name, &file);
    if (found == 0 && S_ISREG(file.st_mode) &&
        static_cast<size_t>(file.st_size) >= large_file_bytes)
        allow_workers(window);
}

// In lanes where the workers have them, with at most `most` files in all:
// then more files wait, and the oldest is hashed meanwhile anyway.
void run_later_job(hash_window *window, claimed_job claimed, size_t most)
{
    if (window->buffer == nullptr)
        window->buffer = static_cast<unsigned char *>(
            malloc(window->lanes != nullptr ? file_lanes_scratch_bytes(window->lanes->lanes)
                                            : hash_read_buffer_bytes));
    if (window->lanes != nullptr && window->buffer != nullptr) {
        hash_files_in_lanes(window->queue, claimed, window->buffer, *window->lanes, most,
                            window->progress);
        return;
    }
    hash_job_ahead(&slot_of(window->queue, claimed), window->buffer, window->progress);
    job_queue_done(window->queue, claimed.ticket);
}

// With lanes, and enough files waiting for this thread's share of them to
// fill lanes_busy_min, the oldest is hashed in lanes with the ones after it
// rather than alone at its turn: alone, this thread would be the slowest of
// the threads, and on one thread it is the speed of the run. Its share is
// counted before the workers are called for the rest, so that they start
// on them now and do not shrink it.
void take_oldest_into_lanes(hash_window *window)
{
    job_queue *queue = window->queue;
    size_t unclaimed = job_queue_unclaimed(queue);
    size_t share = share_of(unclaimed, window->threads);
    // Claimed already, the oldest is a worker's (or was left to its turn).
    if (window->lanes == nullptr || unclaimed != job_queue_pending(queue) ||
        share < lanes_busy_min)
        return;
    claimed_job oldest = job_queue_claim(queue);
    job_queue_call_workers(queue);
    if (oldest.job != no_job)
        run_later_job(window, oldest, share);
}

// Takes the oldest job back, hashing later ones meanwhile when no worker is
// free for them; true when it was hashed ahead, false when no worker had
// claimed it, so that it is this thread's to hash at its turn.
bool take_oldest(hash_window *window)
{
    bool may_wait = false;
    allow_workers_in_time(window);
    take_oldest_into_lanes(window);
    for (;;) {
        allow_workers_in_time(window);
        taken_job taken = job_queue_take(window->queue, may_wait);
        switch (taken.step) {
        case take_step::finished:
            return true;
        case take_step::unclaimed:
            return false;
        case take_step::later:
            run_later_job(window, taken.claimed,
                          share_of(job_queue_unclaimed(window->queue) + 1, window->threads));
            break;
        case take_step::would_wait:
            output_before_wait();
            if (window->progress)
                progress_show();
            may_wait = true;
            break;
        }
    }
}

// The name the progress line shows: of the file whose turn it is, or else
// of the oldest still to come.
void show_oldest(const hash_window &window)
{
    progress_in_flight(window.finished, window.added);
    const char *name = nullptr;
    for (uint64_t entry = window.finished; entry < window.added && name == nullptr; entry++)
        name = window.slots[entry % window.capacity].job.name;
    progress_name(name);
}

}  // namespace

hash_window hash_window_open(const window_workers &workers, const hash_key &key, bool progress)
{
    hash_window window{.queue = nullptr,
                       .lanes = nullptr,
                       .plan = workers,
                       .threads = threads_at_once(workers.workers, workers.processors),
                       .refused = nullptr,
                       .key = key,
                       .slots = nullptr,
                       .hashed = nullptr,
                       .capacity = 1,
                       .added = 0,
                       .finished = 0,
                       .files_added = 0,
                       .progress = progress,
                       .started_ns = 0,
                       .descriptors_reserved = 0,
                       .buffer = nullptr};
    // Timed here, before the first file: the timing takes microseconds and
    // makes no system call.
    const compress_variant *lanes =
        workers.workers > 0 || workers.lanes_alone ? hash_best_lanes() : nullptr;
    if (workers.workers == 0 && lanes == nullptr) {
        window.hashed = static_cast<uint64_t *>(alloc_or_die(sizeof(uint64_t)));
        window.slots = new_slots(1, window.hashed);
    } else {
        window.queue = open_queue(workers, lanes, &window.slots, &window.hashed, &window.capacity);
        window.lanes = lanes;
        window.started_ns = clock_now_ns();
        if (progress)
            job_queue_limit_sleep(window.queue, progress_wake_ns);
    }
    if (progress)
        progress_count_in(window.hashed, window.capacity);
    return window;
}

void hash_window_close(hash_window *window)
{
    // Ending the workers waits for each, one that another program keeps off
    // its processor included: the lines go out first.
    if (window->queue != nullptr) {
        output_before_wait();
        job_queue_stop(window->queue);
    }
    for (size_t i = 0; i < window->capacity; i++)
        free(window->slots[i].text);
    free(window->slots);
    free(window->hashed);
    free(window->buffer);
    if (window->progress)
        progress_count_in(nullptr, 0);
    *window = {};
}

bool hash_window_reads_ahead(const hash_window &window)
{
    return window.queue != nullptr;
}

void hash_window_reserve_descriptors(hash_window *window, unsigned count)
{
    window->descriptors_reserved = count;
}

size_t hash_window_pending(const hash_window &window)
{
    return static_cast<size_t>(window.added - window.finished);
}

bool hash_window_full(const hash_window &window)
{
    return hash_window_pending(window) == window.capacity;
}

window_slot *hash_window_next(hash_window *window)
{
    return &window->slots[window->added % window->capacity];
}

void forget_text(window_slot *slot)
{
    if (slot->text_capacity <= text_kept_bytes)
        return;
    free(slot->text);
    slot->text = nullptr;
    slot->text_capacity = 0;
}

char *keep_text(window_slot *slot, const char *text, size_t size)
{
    void *kept = grow_array(slot->text, &slot->text_capacity, size, 1);
    if (kept == nullptr)
        return nullptr;
    slot->text = static_cast<char *>(kept);
    memcpy(slot->text, text, size);
    return slot->text;
}

void hash_window_add(hash_window *window, const char *name, const listed_file &listed,
                     size_t digest_len)
{
    size_t index = window->added % window->capacity;
    window_slot &slot = window->slots[index];
    window->added++;
    file_job &job = slot.job;
    job.name = name;
    job.listed = listed;
    job.digest_len = digest_len;
    job.key = window->key;
    *job.hashed = 0;
    slot.taken = false;
    window->files_added += name != nullptr;
    if (hashed_ahead(*window, name)) {
        job.left_alone = window->plan.left_alone;
        slot.read_ahead = false;
        job_queue_submit(window->queue, index);
    }
    if (window->progress)
        show_oldest(*window);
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
    return job.listed.directory != nullptr && result.at_open &&
           (result.failure == EMFILE || result.failure == ENFILE);
}

// The file of the oldest entry, hashed ahead or now at its turn, and
// settled; false when it is left unfinished for want of a descriptor (with
// may_defer). *at_turn: it was hashed here, now.
bool finish_file(hash_window *window, window_slot &slot, bool may_defer, finished_entry *entry,
                 bool *at_turn)
{
    file_job &job = slot.job;
    *at_turn = false;
    // The window submits its entries to the queue in their order, so the
    // queue's oldest job is this entry's.
    if (hashed_ahead(*window, job.name) && !slot.taken) {
        allow_workers_for_large_file(window, job);
        slot.taken = true;
        if (take_oldest(window) && slot.read_ahead) {
            settle(entry, job, job.result);
            return true;
        }
    }
    // Not read ahead: hashed and reported here, as the run without workers
    // does it, a failed open included. Opening it may wait. What a worker
    // counted before it left the file is counted again from the start.
    output_before_wait();
    *job.hashed = 0;
    *at_turn = true;
    hash_result result = hash_file_at_turn(&job, window->refused, window->progress);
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

// What the progress line counts moves on.
void count_finished(hash_window *window, const window_slot &slot)
{
    window->finished++;
    if (!window->progress)
        return;
    progress_file_done(*slot.job.hashed);
    show_oldest(*window);
}

}  // namespace

finished_entry hash_window_finish(hash_window *window, bool may_defer)
{
    window_slot &slot = window->slots[window->finished % window->capacity];
    finished_entry entry{.slot = &slot,
                         .ok = false,
                         .missing = false,
                         .passed_over = false,
                         .standard_input = false,
                         .no_descriptor = false};
    if (slot.job.name == nullptr) {
        window->finished++;
        return entry;
    }
    bool at_turn;
    if (!finish_file(window, slot, may_defer, &entry, &at_turn))
        return entry;
    count_finished(window, slot);
    if (window->progress && !at_turn && window->finished % files_between_looks == 0)
        progress_show();
    return entry;
}

void hash_window_expect(hash_window *window, uint64_t more)
{
    if (window->progress)
        progress_expect(window->files_added + more);
}
