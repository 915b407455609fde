// SPDX-License-Identifier: MIT
// The job queue: jobs run on the workers in any order and come back in the
// order they were submitted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "lib/job_queue.h"

namespace {

struct counted_job {
    unsigned number;
    unsigned delay_ms;  // how long the job takes
    unsigned runs;      // how often a worker ran it
    unsigned result;
};

void run_counted(void *job, void *)
{
    auto *counted = static_cast<counted_job *>(job);
    std::this_thread::sleep_for(std::chrono::milliseconds(counted->delay_ms));
    counted->result = counted->number * 2654435761u;
    counted->runs++;
}

// Later jobs finish first, yet come back in submission order, each run once.
TEST(job_queue, jobs_come_back_in_submission_order)
{
    constexpr unsigned count = 8;
    std::vector<counted_job> jobs(count);
    job_queue *queue = job_queue_start(count, count, run_counted, 0);
    ASSERT_NE(queue, nullptr);
    for (unsigned i = 0; i < count; i++) {
        jobs[i] = {i, 10 * (count - i), 0, 0};
        job_queue_submit(queue, &jobs[i]);
    }
    EXPECT_TRUE(job_queue_full(queue));
    for (unsigned i = 0; i < count; i++) {
        EXPECT_EQ(job_queue_take(queue), &jobs[i]);
        EXPECT_EQ(jobs[i].runs, 1u);
        EXPECT_EQ(jobs[i].result, i * 2654435761u);
        EXPECT_EQ(job_queue_pending(queue), count - 1 - i);
    }
    job_queue_stop(queue);
}

// A long stream through a small ring: the submitter takes the oldest job
// back whenever the ring is full, and reuses its slot.
TEST(job_queue, a_long_stream_through_a_small_ring)
{
    constexpr unsigned capacity = 6, total = 20000;
    std::vector<counted_job> ring(capacity);
    job_queue *queue = job_queue_start(4, capacity, run_counted, 0);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(job_queue_capacity(queue), capacity);
    unsigned next_back = 0;
    auto take_one = [&] {
        auto *job = static_cast<counted_job *>(job_queue_take(queue));
        EXPECT_EQ(job, &ring[next_back % capacity]);
        EXPECT_EQ(job->number, next_back);
        EXPECT_EQ(job->result, next_back * 2654435761u);
        EXPECT_EQ(job->runs, 1u);
        next_back++;
    };
    for (unsigned i = 0; i < total; i++) {
        if (job_queue_full(queue))
            take_one();
        ring[i % capacity] = {i, 0, 0, 0};
        job_queue_submit(queue, &ring[i % capacity]);
    }
    while (job_queue_pending(queue) > 0)
        take_one();
    EXPECT_EQ(next_back, total);
    job_queue_stop(queue);
}

struct meeting_job {
    std::atomic<unsigned> *arrived;
    unsigned expected;
    bool all_met;
    void *scratch;
};

constexpr size_t scratch_bytes = 5000;

// Each job waits until `expected` jobs have started: only workers that run
// at the same time can all get past it.
void run_meeting(void *job, void *scratch)
{
    auto *meeting = static_cast<meeting_job *>(job);
    meeting->scratch = scratch;
    if (scratch != nullptr)
        memset(scratch, 0xa5, scratch_bytes);
    meeting->arrived->fetch_add(1);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (meeting->arrived->load() < meeting->expected &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    meeting->all_met = meeting->arrived->load() == meeting->expected;
}

// With twice as many jobs as workers, as the program submits them, every
// worker is set to work: the first half meets, then the second. Each worker
// has scratch memory of its own, kept from one job to the next.
TEST(job_queue, every_worker_runs_at_the_same_time)
{
    constexpr unsigned workers = 4;
    std::atomic<unsigned> first{0}, second{0};
    std::vector<meeting_job> jobs(workers, {&first, workers, false, nullptr});
    jobs.resize(2 * workers, {&second, workers, false, nullptr});
    job_queue *queue = job_queue_start(workers, 2 * workers, run_meeting, scratch_bytes);
    ASSERT_NE(queue, nullptr);
    for (auto &job : jobs)
        job_queue_submit(queue, &job);
    for (auto &job : jobs) {
        EXPECT_EQ(job_queue_take(queue), &job);
        EXPECT_TRUE(job.all_met);
        EXPECT_NE(job.scratch, nullptr);
    }
    job_queue_stop(queue);
    std::set<void *> first_half, all;
    for (unsigned i = 0; i < 2 * workers; i++) {
        if (i < workers)
            first_half.insert(jobs[i].scratch);
        all.insert(jobs[i].scratch);
    }
    EXPECT_EQ(first_half.size(), workers);
    EXPECT_EQ(all.size(), workers);
}

}  // namespace
