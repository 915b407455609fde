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
#pragma once

#include <cstddef>
#include <cstdint>

struct job_queue;

// A job claimed by one thread. job null: none.
struct claimed_job {
    void *job;
    uint64_t ticket;  // its number, for job_queue_done
};

// Runs `first` on a worker, and any more jobs that it claims with
// job_queue_claim while it holds fewer than jobs_per_worker, and hands each
// back with job_queue_done as soon as it has run. scratch is the worker's
// own memory, or null when it could not have any.
using job_function = void (*)(job_queue *queue, claimed_job first, void *scratch);

struct queue_shape {
    unsigned workers;     // threads at most
    unsigned processors;  // threads that run at once at most, the submitter included
    bool count_quota;     // fewer, as a CPU quota allows, counted when the first worker is due
    bool one_per_processor;           // and no more workers than that, less one
    unsigned jobs_per_worker;         // jobs one worker holds at once at most
    unsigned descriptors_per_worker;  // descriptors one worker holds at once at most
    size_t capacity;       // jobs submitted and not yet taken back, at most
    size_t scratch_bytes;  // each worker's, mapped when it takes its first job (0: none)
    // The submitter runs the jobs alone at first: no worker starts before
    // job_queue_allow_workers, or before it has spent a while taking jobs
    // back; and then one starts only for a second waiting job, since the
    // submitter takes the oldest. Otherwise a worker starts for the first.
    bool submitter_first;
};

// Starts no thread: workers start as the submitted jobs call for them.
// Fewer than shape.workers may start: those the limits on descriptors and
// on the address space leave room for, when they are due, and those the
// system gives.
job_queue *job_queue_create(const queue_shape &shape, job_function run);

// The address space one worker takes at most: its stack, the stack's guard
// page and its scratch memory.
size_t job_queue_worker_bytes(size_t scratch_bytes);

size_t job_queue_capacity(const job_queue *queue);

// Jobs submitted and not yet taken back.
size_t job_queue_pending(const job_queue *queue);
bool job_queue_full(const job_queue *queue);

// The threads started so far.
unsigned job_queue_workers_started(const job_queue *queue);

// Hands the job over; the queue must not be full. The job's memory belongs
// to the queue until job_queue_take returns it.
void job_queue_submit(job_queue *queue, void *job);

// Keeps `count` descriptors more for the submitter than the workers leave
// it, for a submitter that will hold that many beside its own; before
// workers are allowed.
void job_queue_reserve_descriptors(job_queue *queue, unsigned count);

// Lets workers start from now on, for a submitter that knows the work
// ahead to be large.
void job_queue_allow_workers(job_queue *queue);
bool job_queue_workers_allowed(const job_queue *queue);

// For job functions, and the submitter while it helps: the oldest job that
// no thread has claimed yet, now the caller's, or none. Never waits.
claimed_job job_queue_claim(job_queue *queue);

// For job functions, and the submitter while it helps: the job has run.
void job_queue_done(job_queue *queue, uint64_t ticket);

enum class take_step {
    ran,      // the oldest job, which a worker has run
    yours,    // the oldest job, which no worker had claimed: the caller runs it itself
    help,     // the oldest still runs; this later job is now the caller's, to
              // run (with any more it claims) and hand back with job_queue_done
              // before it takes again
    waiting,  // when the caller may not wait, or has slept as long as the queue lets
              // it: the oldest still runs and there is nothing to help with
};

struct taken_job {
    take_step step;
    claimed_job claimed;
};

// The oldest job not yet taken back, once it has run or when it is the
// caller's to run; otherwise a later job to help with. With may_wait false
// it returns `waiting` where it would go to sleep.
taken_job job_queue_take(job_queue *queue, bool may_wait);

// From now on the submitter sleeps in job_queue_take for at most `ns` at a
// time, and then takes `waiting` back, so that it can do some work of its
// own while it waits (draw a progress line); 0: until the oldest job has run.
void job_queue_limit_sleep(job_queue *queue, uint64_t ns);

// Ends the workers and frees the queue; every job must have been taken back.
void job_queue_stop(job_queue *queue);
