// SPDX-License-Identifier: MIT
// The job queue under load: many jobs through one or two workers, workers
// that go to sleep and are woken again and again, queues started and
// stopped in a loop. A lost wake-up shows as a run that stops making
// progress, so each counts its steps, and one that takes no step for far
// longer than any takes under ThreadSanitizer fails the test and ends the
// process rather than hang. Only a stall counts, not the whole time: on
// one processor shared with other tests a run takes many times as long.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "parallel/job_queue.h"

namespace {

using std::chrono::steady_clock;

// The thread that submits the jobs of the test running now.
std::thread::id submitter;

// Runs body on a thread of its own, which counts the steps it takes in the
// counter it is given; should no step be taken for the seconds given, the
// test fails and the process ends.
template <typename function>
void without_stalls(double seconds, const char *what, function body)
{
    std::atomic<bool> ended{false};
    std::atomic<uint64_t> steps{0};
    std::thread runner([&] {
        submitter = std::this_thread::get_id();
        body(steps);
        ended = true;
    });
    const auto stall = std::chrono::duration<double>(seconds);
    uint64_t seen = 0;
    auto deadline = steady_clock::now() + stall;
    while (!ended && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (steps.load() != seen) {
            seen = steps.load();
            deadline = steady_clock::now() + stall;
        }
    }
    if (!ended) {
        fprintf(stderr, "%s took no step for %g seconds: a thread waits for a wake-up\n", what,
                seconds);
        fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    runner.join();
}

// Busy for a while, without a system call.
void spin(unsigned rounds)
{
    for (unsigned i = 0; i < rounds; i++)
        asm volatile("");
}

struct stress_job {
    unsigned number;
    unsigned rounds;
    unsigned result;
    std::atomic<bool> ran_on_worker;
};

void run_stress_job(stress_job *job)
{
    spin(job->rounds);
    job->result = job->number ^ 0x5bd1e995u;
    job->ran_on_worker = std::this_thread::get_id() != submitter;
}

// The queue's owner is the test's array of jobs.
stress_job *job_of(const job_queue *queue, claimed_job claimed)
{
    return static_cast<stress_job *>(job_queue_owner(queue)) + claimed.job;
}

void run_one(job_queue *queue, claimed_job first, void *)
{
    run_stress_job(job_of(queue, first));
    job_queue_done(queue, first.ticket);
}

// A queue of these workers, allowed to start at once.
job_queue *stress_queue(unsigned workers, size_t capacity, stress_job *jobs)
{
    queue_shape shape{.workers = workers,
                      .processors = workers + 1,
                      .jobs_per_worker = 1,
                      .capacity = capacity,
                      .scratch_bytes = 0,
                      .submitter_first = false};
    job_queue *queue = job_queue_create(shape, run_one, jobs);
    job_queue_allow_workers(queue, {shape.processors, shape.workers});
    return queue;
}

// The submitter's side of a take: what is its own or is given to help
// with, it runs.
stress_job *take_back(job_queue *queue)
{
    for (;;) {
        taken_job taken = job_queue_take(queue, true);
        stress_job *job = job_of(queue, taken.claimed);
        if (taken.step == take_step::finished)
            return job;
        run_stress_job(job);
        if (taken.step == take_step::unclaimed)
            return job;
        job_queue_done(queue, taken.claimed.ticket);
    }
}

// Jobs far shorter than a thread looks for work before it sleeps, and
// every so often one of any length up to a few times that, so that threads
// go to sleep all through the run, and jobs end at every point of the way
// to sleep.
struct stream_shape {
    unsigned workers;
    size_t capacity;
    unsigned total;       // jobs
    unsigned long_every;  // one job in so many is a long one
};

unsigned rounds_of(const stream_shape &shape, unsigned number)
{
    return number % shape.long_every == 0 ? (number * 2654435761u >> 12) % 120000 : number % 7;
}

class job_queue_stress : public testing::TestWithParam<stream_shape> {};

TEST_P(job_queue_stress, every_job_comes_back_in_order)
{
    const stream_shape shape = GetParam();
    without_stalls(20, "the stream of jobs", [&](std::atomic<uint64_t> &steps) {
        const unsigned total = shape.total;
        std::vector<stress_job> ring(shape.capacity);
        job_queue *queue = stress_queue(shape.workers, shape.capacity, ring.data());
        unsigned next_back = 0;
        auto take_one = [&] {
            stress_job *job = take_back(queue);
            ASSERT_EQ(job, &ring[next_back % shape.capacity]);
            ASSERT_EQ(job->result, next_back ^ 0x5bd1e995u);
            next_back++;
            steps++;
        };
        for (unsigned i = 0; i < total; i++) {
            if (job_queue_full(queue))
                take_one();
            stress_job &job = ring[i % shape.capacity];
            job.number = i;
            job.rounds = rounds_of(shape, i);
            job.result = 0;
            job_queue_submit(queue, i % shape.capacity);
        }
        while (job_queue_pending(queue) > 0)
            take_one();
        EXPECT_EQ(next_back, total);
        EXPECT_GT(job_queue_workers_started(queue), 0u);
        job_queue_stop(queue);
    });
}

INSTANTIATE_TEST_SUITE_P(shapes, job_queue_stress,
                         testing::Values(stream_shape{1, 1, 100000, 8},
                                         stream_shape{2, 2, 100000, 8},
                                         stream_shape{2, 16, 100000, 8},
                                         stream_shape{1, 1, 20000, 1}),
                         [](const testing::TestParamInfo<stream_shape> &info) {
                             const stream_shape &shape = info.param;
                             return std::to_string(shape.total) + "_jobs_" +
                                    std::to_string(shape.workers) + "_workers_" +
                                    std::to_string(shape.capacity) + "_in_the_ring_" +
                                    std::to_string(shape.long_every) + "_long";
                         });

// A job submitted while the one worker looks for work, goes to sleep or
// sleeps is run by that worker, without the submitter taking it: it is
// woken for it, or sees it before it sleeps. The pause before each job
// moves its submission across the worker's way to sleep.
TEST(job_queue_stress, a_worker_on_its_way_to_sleep_is_woken_for_the_next_job)
{
    without_stalls(20, "the jobs for the sleeping worker", [](std::atomic<uint64_t> &steps) {
        stress_job job{};
        job_queue *queue = stress_queue(1, 1, &job);
        for (unsigned i = 0; i < 3000; i++) {
            spin(i % 97 * 1024);
            job.number = i;
            job.rounds = 0;
            job.ran_on_worker = false;
            job_queue_submit(queue, 0);
            auto deadline = steady_clock::now() + std::chrono::seconds(2);
            while (!job.ran_on_worker && steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_TRUE(job.ran_on_worker) << "job " << i << " waited 2 s for the worker";
            ASSERT_EQ(take_back(queue), &job);
            steps++;
        }
        job_queue_stop(queue);
    });
}

// Queues whose workers are stopped while they run, look for work, go to
// sleep or sleep: every stop ends its workers.
TEST(job_queue_stress, queues_stopped_at_any_point_end_their_workers)
{
    without_stalls(20, "starting and stopping queues", [](std::atomic<uint64_t> &steps) {
        for (unsigned i = 0; i < 2000; i++) {
            std::vector<stress_job> jobs(3);
            job_queue *queue = stress_queue(2, jobs.size(), jobs.data());
            for (unsigned j = 0; j < jobs.size(); j++) {
                jobs[j].number = j;
                jobs[j].rounds = j * 200;
                job_queue_submit(queue, j);
            }
            for (auto &job : jobs)
                ASSERT_EQ(take_back(queue), &job);
            spin(i % 89 * 128);
            job_queue_stop(queue);
            steps++;
        }
    });
}

}  // namespace
