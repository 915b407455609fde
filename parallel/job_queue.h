// SPDX-License-Identifier: MIT
// Worker threads that run jobs for one submitting thread, which takes the
// jobs back in the order it submitted them, whatever order they finish in.
//
// A worker starts only once there is work that the threads already running
// will not take, and no more threads run at once than there are processors
// for them: the submitting thread counts as one. It runs the oldest job
// itself when no worker has claimed it, and a later one while it waits for
// the oldest, so that on one processor it does all the work and no worker
// starts. Workers run nothing but the job function; the submitting thread
// keeps everything else, output included.
//
// A job is the submitter's own number for it: the place of its record in
// the submitter's memory, which the job function reaches through the
// queue's owner. How many workers may start, and from when, is the
// submitter's to say (parallel/worker_plan.h): the queue only keeps to it.
#pragma once

#include <cstddef>
#include <cstdint>

struct job_queue;

// No job: what a claim finds when none is left.
inline constexpr size_t no_job = SIZE_MAX;

// A job claimed by one thread.
struct claimed_job {
    size_t job;       // the submitter's number for it, or no_job
    uint64_t ticket;  // the queue's, for job_queue_done
};

// Runs `first` on a worker, and any more jobs that it claims with
// job_queue_claim, and hands each back with job_queue_done as soon as it
// has run. scratch is the worker's own memory, or null when it could not
// have any.
using job_function = void (*)(job_queue *queue, claimed_job first, void *scratch);

struct queue_shape {
    unsigned workers;          // threads at most
    unsigned processors;       // threads that run at once at most, the submitter included
    unsigned jobs_per_worker;  // jobs one worker is counted to take at once
    size_t capacity;           // jobs submitted and not yet taken back, at most
    size_t scratch_bytes;      // each worker's, mapped when it takes its first job (0: none)
    // The submitter takes the oldest job itself when no worker has claimed
    // it, so a worker starts only for a second waiting job. Otherwise one
    // starts for the first.
    bool submitter_first;
    // Each worker starts with a table of descriptors of its own, holding
    // only 0, 1 and 2 (engine/descriptor_table.h): where it cannot have one,
    // it runs its jobs without scratch memory.
    bool own_descriptors = false;
};

// Starts no thread, and none starts before job_queue_allow_workers: then
// workers start as the submitted jobs call for them, and as the system
// gives threads, each on a processor other than the submitter's where the
// affinity mask has one. `owner` is the submitter's, for the job function.
job_queue *job_queue_create(const queue_shape &shape, job_function run, void *owner);

// The owner the queue was made with.
void *job_queue_owner(const job_queue *queue);

// The address space one worker takes at most: its stack, the stack's guard
// page and its scratch memory.
size_t job_queue_worker_bytes(size_t scratch_bytes);

size_t job_queue_capacity(const job_queue *queue);

// Whether its workers start with tables of descriptors of their own.
bool job_queue_own_descriptors(const job_queue *queue);

// Jobs submitted and not yet taken back, and of them those no thread has
// claimed.
size_t job_queue_pending(const job_queue *queue);
size_t job_queue_unclaimed(const job_queue *queue);
bool job_queue_full(const job_queue *queue);

// The threads started so far.
unsigned job_queue_workers_started(const job_queue *queue);

// The threads that run at once at most, the submitter included: 1 until
// workers are allowed.
unsigned job_queue_processors(const job_queue *queue);

// Hands the job over; the queue must not be full. Its record belongs to the
// threads that run it until job_queue_take returns it.
void job_queue_submit(job_queue *queue, size_t job);

// How many threads may run, once workers are allowed.
struct worker_allowance {
    unsigned processors;  // threads that run at once at most, the submitter included
    unsigned workers;     // threads that may be started
};

// Lets workers start from now on, no more than the shape and the
// allowance both allow; only the first call counts.
void job_queue_allow_workers(job_queue *queue, const worker_allowance &allowance);
bool job_queue_workers_allowed(const job_queue *queue);

// For job functions, and the submitter while it helps: the oldest job that
// no thread has claimed yet, now the caller's, or none. Never waits.
claimed_job job_queue_claim(job_queue *queue);

// For the submitter, before it runs jobs it has claimed: wakes or starts
// as many workers as the jobs left unclaimed call for, which taking the
// oldest job back would do one at a time, so that they run meanwhile.
void job_queue_call_workers(job_queue *queue);

// For job functions, and the submitter while it helps: the job has run.
void job_queue_done(job_queue *queue, uint64_t ticket);

// A claimed job is pinned: its claimer works on its record. A claimer that
// works on copies of its own may hold it loose instead, and then the
// submitter may take the oldest job back from a claimer that has not
// finished it for a while (one that another program keeps off its
// processor), and run it itself. The claimer pins the job again before it
// touches its record; false: the job was taken back, and is no longer the
// caller's, who lets it go untouched (no job_queue_done).
void job_queue_loosen(job_queue *queue, uint64_t ticket);
bool job_queue_pin(job_queue *queue, uint64_t ticket);

enum class take_step {
    finished,    // the oldest job, which a worker has run
    unclaimed,   // the oldest job, which no worker had claimed, or taken back from one
                 // that held it loose for too long: the caller runs it itself
    later,       // the oldest still runs; this later job is now the caller's, to
                 // run (with any more it claims) and hand back with job_queue_done
                 // before it takes again
    would_wait,  // when the caller may not wait, or has slept as long as the queue
                 // lets it: the oldest still runs and there is nothing to run meanwhile
};

struct taken_job {
    take_step step;
    claimed_job claimed;
};

// The oldest job not yet taken back, once it has run or when it is the
// caller's to run; otherwise a later job to run meanwhile. With may_wait
// false it returns `would_wait` where it would go to sleep.
taken_job job_queue_take(job_queue *queue, bool may_wait);

// From now on the submitter sleeps in job_queue_take for at most `ns` at a
// time, and then takes `would_wait` back, so that it can do some work of its
// own while it waits (draw a progress line); 0: until the oldest job has run.
void job_queue_limit_sleep(job_queue *queue, uint64_t ns);

// A thread of another queue that runs work now (running) or no longer:
// while it runs it counts among this queue's threads, so that beside it
// no more of them run, or look for work on a processor, than there are
// processors.
void job_queue_count_beside(job_queue *queue, bool running);

// Ends the workers and frees the queue; every job must have been taken back.
void job_queue_stop(job_queue *queue);
