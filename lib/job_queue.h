// SPDX-License-Identifier: MIT
// Worker threads that run jobs for one submitting thread, which takes the
// jobs back in the order it submitted them, whatever order they finish in.
// Workers run nothing but the job function on the job they were given;
// the submitting thread keeps everything else, output included.
#pragma once

#include <cstddef>

struct job_queue;

// Runs one job with the worker's scratch memory, or null when the worker
// could not have any.
using job_function = void (*)(void *job, void *scratch);

// Starts up to `workers` threads running `run`. At most `capacity` jobs may
// be submitted and not yet taken back. Each worker maps `scratch_bytes` of
// its own when it takes its first job (none for 0) and keeps them to its
// end. Returns null when no thread could be started; fewer threads than
// asked for only make it slower.
job_queue *job_queue_start(unsigned workers, size_t capacity, job_function run,
                           size_t scratch_bytes);

// The address space one worker takes at most: its stack, the stack's guard
// page and its scratch memory.
size_t job_queue_worker_bytes(size_t scratch_bytes);

size_t job_queue_capacity(const job_queue *queue);

// Jobs submitted and not yet taken back.
size_t job_queue_pending(const job_queue *queue);
bool job_queue_full(const job_queue *queue);

// Hands the job to a worker; the queue must not be full. The job's memory
// belongs to the queue until job_queue_take returns it.
void job_queue_submit(job_queue *queue, void *job);

// Waits until the oldest job not yet taken back has run, and returns it.
void *job_queue_take(job_queue *queue);

// Ends the workers and frees the queue; every job must have been taken back.
void job_queue_stop(job_queue *queue);
