// SPDX-License-Identifier: MIT
#include "sources/directory_reader.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>

#include "lib/xalloc.h"
#include "parallel/job_queue.h"
#include "parallel/worker_plan.h"

namespace {

// Lists runs of sibling subdirectories on one helper thread and keeps the walk's descriptor budget
// in step with them. A run stays in `sent` from ask_for_listings until take_back_listings copies
// it to `taken`, from which next_listing hands out one listing at a time, in order. list_ahead
// does the listing, on the helper through run_listing_job, or on the walking thread when the
// helper has not claimed the run. The budget is charged in full on asking, then corrected to what
// came back.
void run_listing_job(job_queue *queue, claimed_job first, void *)
{
    auto *job = static_cast<listing_job *>(job_queue_owner(queue));
    if (job->beside != nullptr)
        job_queue_count_beside(job->beside, true);
    list_ahead(job);
    if (job->beside != nullptr)
        job_queue_count_beside(job->beside, false);
    // Comes last: once the run is taken back, the walking thread copies `sent` and may fill it
    // again, so the job must not be touched after this.
    job_queue_done(queue, first.ticket);
}

bool address_space_unlimited()
{
    rlimit limit;
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

// A listing in hand that keeps its directory open holds one of the budget.
void take_from_hand(directory_reader *reader, const directory_listing &listing)
{
    if (listing.dir != nullptr)
        reader->budget->used--;
}

void free_unused_listings(directory_reader *reader)
{
    while (reader->taken_next < reader->taken.count) {
        directory_listing &listing = reader->taken.listings[reader->taken_next++];
        take_from_hand(reader, listing);
        free_directory_listing(&listing);
    }
}

}  // namespace

// A directory with subdirectories of its own is the last of a run: the walk
// goes into them before the next sibling. So is one that could not be
// listed for want of a descriptor or memory, which the next would lack too.
bool ends_run(const listing_job &job, size_t i)
{
    const directory_listing &listing = job.listings[i];
    // Any other failure lets the run go on, since there is nothing to enter in that directory.
    return listing_shortage(job.failures[i]) ||
           (job.failures[i] == 0 && next_directory_entry(listing, 0) < listing.count);
}

void list_ahead(listing_job *job)
{
    const directory_listing &parent = job->parent;
    job->count = 0;
    size_t listed = 0;
    // The entry total is tested before a listing, not after, so a run one entry short of
    // entries_per_job still lists one more directory, however large. `wanted` must not exceed
    // listings_per_job, the size of the arrays filled here.
    for (size_t entry = job->first;
         entry < parent.count && job->count < job->wanted && listed < entries_per_job;
         entry = next_directory_entry(parent, entry + 1)) {
        size_t i = job->count++;
        job->entries[i] = entry;
        job->failures[i] = read_directory_listing(
            job->at, parent.pool + parent.entries[entry].name, O_NOFOLLOW, &job->listings[i]);
        listed += job->listings[i].count;
        if (ends_run(*job, i))
            break;
    }
}

directory_reader *directory_reader_start(walk_budget *budget, job_queue *hashing)
{
    if (budget->limit < 2 || !address_space_unlimited())
        return nullptr;
    auto *reader = static_cast<directory_reader *>(alloc_or_die(sizeof(directory_reader)));
    *reader = {};
    reader->budget = budget;
    reader->beside = hashing;
    queue_shape shape{.workers = 1,
                      .processors = 2,
                      .jobs_per_worker = 1,
                      .capacity = 1,
                      .scratch_bytes = 0,
                      .submitter_first = false};
    reader->queue = job_queue_create(shape, run_listing_job, &reader->sent);
    job_queue_allow_workers(reader->queue, allow_one_helper(job_queue_worker_bytes(0)));
    return reader;
}

void directory_reader_stop(directory_reader *reader)
{
    job_queue_stop(reader->queue);
    free(reader);
}

void ask_for_listings(directory_reader *reader, int at, const directory_listing &parent,
                      size_t level, size_t first, size_t wanted)
{
    walk_budget *budget = reader->budget;
    // `used` can pass `limit`, as abandoning a walk leaves directories to waiting files without a
    // check; the min then gives 0 where the unsigned difference would wrap.
    size_t spare = budget->limit - std::min(budget->limit, budget->used);
    if (spare < 2)
        return;
    wanted = std::min(wanted, spare - 1);
    // The worst case is charged now: with limit 10, used 6 and wanted 8, spare is 4, wanted drops
    // to 3 and used becomes 10.
    budget->used += wanted + 1;
    reader->sent = {.beside = reader->beside,
                    .at = at,
                    .parent = parent,
                    .first = first,
                    .wanted = wanted,
                    .count = 0,
                    .entries = {},
                    .listings = {},
                    .failures = {}};
    reader->sent_pending = true;
    reader->sent_level = level;
    job_queue_submit(reader->queue, 0);
}

void take_back_listings(directory_reader *reader)
{
    free_unused_listings(reader);
    // Not yet claimed by the thread: listed here.
    if (job_queue_take(reader->queue, true).step == take_step::unclaimed)
        list_ahead(&reader->sent);
    reader->sent_pending = false;
    reader->taken = reader->sent;
    reader->taken_level = reader->sent_level;
    reader->taken_next = 0;
    // Swaps the charge made on asking for what is really held: with 3 wanted and used at 10, two
    // listings back of which one keeps its directory open give 10 - 4 + 1 = 7. Without a run
    // pending this would subtract twice.
    reader->budget->used -= reader->taken.wanted + 1;
    for (size_t i = 0; i < reader->taken.count; i++)
        if (reader->taken.listings[i].dir != nullptr)
            reader->budget->used++;
}

bool holds_listing(const directory_reader &reader, size_t level, size_t entry)
{
    return reader.taken_next < reader.taken.count && reader.taken_level == level &&
           reader.taken.entries[reader.taken_next] == entry;
}

bool asked_for(const directory_reader &reader, size_t level, size_t entry)
{
    return reader.sent_pending && reader.sent_level == level && reader.sent.first == entry;
}

int next_listing(directory_reader *reader, directory_listing *listing)
{
    // No bounds check: call only after holds_listing has returned true. The listing is the
    // caller's from here on, and moving taken_next keeps free_unused_listings from freeing it as
    // well.
    size_t i = reader->taken_next++;
    take_from_hand(reader, reader->taken.listings[i]);
    *listing = reader->taken.listings[i];
    return reader->taken.failures[i];
}

void drop_listings(directory_reader *reader)
{
    if (reader->sent_pending)
        take_back_listings(reader);
    free_unused_listings(reader);
}
