// SPDX-License-Identifier: MIT
// The job queue: jobs run on the workers, or on the submitting thread, in
// any order and come back in the order they were submitted; threads start
// only for work, and no more run at once than there are processors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "lib/job_queue.h"
#include "lib/processors.h"

namespace {

struct counted_job {
    unsigned number;
    unsigned delay_ms;  // how long the job takes
    std::atomic<unsigned> runs;  // how often a thread ran it
    unsigned result;
    void *scratch;
};

// Threads in a job at once, and the most there were.
std::atomic<unsigned> inside{0}, most_inside{0};

void run_counted_job(counted_job *counted, void *scratch)
{
    unsigned now = ++inside;
    unsigned most = most_inside.load();
    while (now > most && !most_inside.compare_exchange_weak(most, now))
        ;
    std::this_thread::sleep_for(std::chrono::milliseconds(counted->delay_ms));
    counted->result = counted->number * 2654435761u;
    counted->scratch = scratch;
    counted->runs++;
    inside--;
}

// Each worker runs its first job, then claims the others it may hold and
// runs them in turn, each handed back once it has run.
void run_counted(job_queue *queue, claimed_job first, void *scratch)
{
    std::vector<claimed_job> held = {first};
    for (claimed_job more; (more = job_queue_claim(queue)).job != nullptr;) {
        held.push_back(more);
        if (held.size() == 2)
            break;
    }
    for (const claimed_job &claimed : held) {
        run_counted_job(static_cast<counted_job *>(claimed.job), scratch);
        job_queue_done(queue, claimed.ticket);
    }
}

// What the submitter does at each take, as the program does it: a job
// that is its own, or one to help with, it runs itself.
struct submitter_counts {
    unsigned ran, yours, help;
};

counted_job *take_back(job_queue *queue, submitter_counts *counts)
{
    for (;;) {
        taken_job taken = job_queue_take(queue, true);
        auto *job = static_cast<counted_job *>(taken.claimed.job);
        switch (taken.step) {
        case take_step::ran:
            counts->ran++;
            return job;
        case take_step::yours:
            counts->yours++;
            run_counted_job(job, nullptr);
            return job;
        case take_step::help:
            counts->help++;
            run_counted_job(job, nullptr);
            job_queue_done(queue, taken.claimed.ticket);
            break;
        case take_step::waiting:
            ADD_FAILURE() << "waiting, where the submitter may wait";
            return nullptr;
        }
    }
}

struct stream_case {
    const char *name;
    queue_shape shape;
    bool allowed;  // workers may start at once
    unsigned total;
    unsigned delay_ms;
    unsigned most_threads;  // in jobs at once
    bool workers_start;
};

class job_stream : public testing::TestWithParam<stream_case> {};

// A stream of jobs through the ring: the submitter takes the oldest back
// whenever the ring is full, and reuses its slot. Every job runs once, on
// some thread, and comes back in order; no more threads run jobs at once
// than the shape allows.
TEST_P(job_stream, comes_back_in_submission_order)
{
    const stream_case &c = GetParam();
    std::vector<counted_job> ring(c.shape.capacity);
    inside = most_inside = 0;
    job_queue *queue = job_queue_create(c.shape, run_counted);
    if (c.allowed)
        job_queue_allow_workers(queue);
    EXPECT_EQ(job_queue_capacity(queue), c.shape.capacity);
    submitter_counts counts{};
    unsigned next_back = 0;
    auto take_one = [&] {
        counted_job *job = take_back(queue, &counts);
        ASSERT_EQ(job, &ring[next_back % c.shape.capacity]);
        EXPECT_EQ(job->number, next_back);
        EXPECT_EQ(job->result, next_back * 2654435761u);
        EXPECT_EQ(job->runs, 1u);
        next_back++;
    };
    for (unsigned i = 0; i < c.total; i++) {
        if (job_queue_full(queue))
            take_one();
        counted_job &job = ring[i % c.shape.capacity];
        job.number = i;
        job.delay_ms = c.delay_ms;
        job.runs = 0;
        job.result = 0;
        job_queue_submit(queue, &job);
    }
    while (job_queue_pending(queue) > 0)
        take_one();
    EXPECT_EQ(next_back, c.total);
    unsigned started = job_queue_workers_started(queue);
    EXPECT_LE(started, c.shape.workers);
    EXPECT_LE(most_inside.load(), c.most_threads);
    if (c.shape.one_per_processor) {
        EXPECT_LE(started, processors_available() - 1);
    } else {
        EXPECT_EQ(started > 0, c.workers_start);
    }
    // Where no worker starts, the submitter runs every job.
    if (started == 0) {
        EXPECT_EQ(counts.yours, c.total);
    }
    job_queue_stop(queue);
}

// Shapes: workers, processors, counting a quota, one per processor, jobs
// per worker, descriptors per worker, capacity, scratch bytes, submitter
// first.
INSTANTIATE_TEST_SUITE_P(
    shapes, job_stream,
    testing::Values(
        stream_case{"many_small_jobs", {4, 5, false, false, 1, 1, 6, 0, true},
                    true, 20000, 0, 5, true},
        stream_case{"jobs_held_two_at_a_time", {3, 8, false, false, 2, 2, 16, 64, true},
                    true, 5000, 0, 4, true},
        stream_case{"one_processor", {4, 1, false, false, 1, 1, 8, 0, true},
                    true, 300, 0, 1, false},
        stream_case{"no_more_workers_than_processors",
                    {1024, 1024, true, true, 1, 1, 16, 0, true},
                    true, 300, 1, 1025, true},
        stream_case{"more_workers_than_processors", {8, 3, false, false, 1, 1, 16, 0, true},
                    true, 200, 2, 3, true},
        stream_case{"slow_jobs", {3, 4, false, false, 1, 1, 8, 0, true},
                    true, 40, 5, 4, true},
        // Left to itself, the submitter starts no worker for jobs it takes
        // one at a time, and starts them for many after a while.
        stream_case{"one_job_at_a_time", {4, 5, false, false, 1, 1, 1, 0, true},
                    false, 20, 0, 1, false},
        stream_case{"long_run", {4, 5, false, false, 1, 1, 8, 0, true},
                    false, 40, 2, 5, true}),
    [](const testing::TestParamInfo<stream_case> &info) { return std::string(info.param.name); });

// Later jobs finish first, yet come back in submission order; a single job
// starts no thread.
TEST(job_queue, later_jobs_finish_first_and_wait_for_the_oldest)
{
    constexpr unsigned count = 6;
    std::vector<counted_job> jobs(count);
    job_queue *queue =
        job_queue_create({count, count + 1, false, false, 1, 1, count, 0, true}, run_counted);
    job_queue_allow_workers(queue);
    jobs[0].number = 0;
    job_queue_submit(queue, &jobs[0]);
    EXPECT_EQ(job_queue_workers_started(queue), 0u);
    for (unsigned i = 1; i < count; i++) {
        jobs[i].number = i;
        jobs[i].delay_ms = 10 * (count - i);
        job_queue_submit(queue, &jobs[i]);
    }
    EXPECT_TRUE(job_queue_full(queue));
    submitter_counts counts{};
    for (unsigned i = 0; i < count; i++) {
        EXPECT_EQ(take_back(queue, &counts), &jobs[i]);
        EXPECT_EQ(jobs[i].runs, 1u);
        EXPECT_EQ(job_queue_pending(queue), count - 1 - i);
    }
    EXPECT_GT(job_queue_workers_started(queue), 0u);
    job_queue_stop(queue);
}

struct meeting_job {
    std::atomic<unsigned> *arrived;
    unsigned expected;
    bool all_met;
    void *scratch;
};

constexpr size_t scratch_bytes = 5000;

// One deadline for every meeting of a test, so that threads that never
// meet fail it within seconds, however many meetings there are.
std::chrono::steady_clock::time_point give_up_meeting;

// Waits until `expected` jobs have started: only threads that run at the
// same time can all get past it.
void meet(meeting_job *meeting, void *scratch)
{
    meeting->scratch = scratch;
    if (scratch != nullptr)
        memset(scratch, 0xa5, scratch_bytes);
    meeting->arrived->fetch_add(1);
    while (meeting->arrived->load() < meeting->expected &&
           std::chrono::steady_clock::now() < give_up_meeting)
        std::this_thread::yield();
    meeting->all_met = meeting->arrived->load() == meeting->expected;
}

void run_meeting(job_queue *queue, claimed_job first, void *scratch)
{
    meet(static_cast<meeting_job *>(first.job), scratch);
    job_queue_done(queue, first.ticket);
}

// With a processor for each, every worker starts and runs at the same time
// as the others and the submitter: the first jobs meet, then the next ones.
// Each worker has scratch memory of its own, kept from one job to the next.
TEST(job_queue, every_worker_runs_at_the_same_time)
{
    constexpr unsigned workers = 4, threads = workers + 1;
    std::atomic<unsigned> first{0}, second{0};
    std::vector<meeting_job> jobs(threads, {&first, threads, false, nullptr});
    jobs.resize(2 * threads, {&second, threads, false, nullptr});
    give_up_meeting = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    job_queue *queue = job_queue_create(
        {workers, threads, false, false, 1, 1, 2 * threads, scratch_bytes, true}, run_meeting);
    job_queue_allow_workers(queue);
    for (auto &job : jobs)
        job_queue_submit(queue, &job);
    for (auto &job : jobs) {
        for (;;) {
            taken_job taken = job_queue_take(queue, true);
            if (taken.step == take_step::ran)
                break;
            meet(static_cast<meeting_job *>(taken.claimed.job), nullptr);
            if (taken.step == take_step::yours)
                break;
            job_queue_done(queue, taken.claimed.ticket);
        }
        EXPECT_TRUE(job.all_met);
    }
    EXPECT_EQ(job_queue_workers_started(queue), workers);
    job_queue_stop(queue);
    std::set<void *> scratches;
    for (const auto &job : jobs)
        if (job.scratch != nullptr)
            scratches.insert(job.scratch);
    EXPECT_EQ(scratches.size(), workers);
}

struct gated_job {
    std::atomic<bool> *open;
    std::atomic<bool> started;
};

void run_gated(job_queue *queue, claimed_job first, void *)
{
    auto *gated = static_cast<gated_job *>(first.job);
    gated->started = true;
    while (!gated->open->load())
        std::this_thread::yield();
    job_queue_done(queue, first.ticket);
}

// While a worker holds the oldest job and no processor is left for
// another worker, the submitter is given the later jobs to help with, and
// told when it would wait.
TEST(job_queue, the_submitter_helps_while_the_oldest_runs)
{
    std::atomic<bool> open{false};
    std::vector<gated_job> jobs(3);
    for (auto &job : jobs)
        job.open = &open;
    job_queue *queue = job_queue_create({2, 2, false, false, 1, 1, 3, 0, true}, run_gated);
    job_queue_allow_workers(queue);
    for (auto &job : jobs)
        job_queue_submit(queue, &job);
    while (!jobs[0].started)
        std::this_thread::yield();
    for (size_t later : {1, 2}) {
        taken_job taken = job_queue_take(queue, false);
        ASSERT_EQ(taken.step, take_step::help);
        EXPECT_EQ(taken.claimed.job, &jobs[later]);
        job_queue_done(queue, taken.claimed.ticket);
    }
    // A take that sleeps where it should say it would is let go in time,
    // and fails the test instead of hanging it.
    std::thread opener([&open] {
        for (int i = 0; i < 500 && !open; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        open = true;
    });
    taken_job last = job_queue_take(queue, false);
    EXPECT_EQ(last.step, take_step::waiting);
    EXPECT_EQ(job_queue_workers_started(queue), 1u);
    open = true;
    opener.join();
    for (size_t i = last.step == take_step::ran ? 1 : 0; i < jobs.size(); i++)
        EXPECT_EQ(job_queue_take(queue, true).claimed.job, &jobs[i]);
    job_queue_stop(queue);
}

// With a limit on its sleep, a submitter that may wait is given `waiting`
// back, again and again, while a worker holds the oldest job; then the
// job, once it has run.
TEST(job_queue, a_sleep_limit_wakes_the_submitter_while_the_oldest_runs)
{
    std::atomic<bool> open{false};
    gated_job job{&open, false};
    job_queue *queue = job_queue_create({1, 2, false, false, 1, 1, 1, 0, false}, run_gated);
    job_queue_limit_sleep(queue, 20'000'000);
    job_queue_submit(queue, &job);
    while (!job.started)
        std::this_thread::yield();
    // A take that sleeps past the limit is let go in time, and fails the
    // test instead of hanging it.
    std::thread opener([&open] {
        for (int i = 0; i < 500 && !open; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        open = true;
    });
    for (int wakes = 0; wakes < 3; wakes++)
        EXPECT_EQ(job_queue_take(queue, true).step, take_step::waiting) << wakes;
    open = true;
    opener.join();
    EXPECT_EQ(job_queue_take(queue, true).step, take_step::ran);
    job_queue_stop(queue);
}

// Jobs that an awake worker will take, holding fewer than it may, are
// left to it, round after round: every job it held before was handed back.
TEST(job_queue, jobs_a_worker_will_take_are_left_to_it)
{
    std::atomic<bool> open{false};
    job_queue *queue = job_queue_create({1, 2, false, false, 2, 2, 4, 0, true}, run_gated);
    job_queue_allow_workers(queue);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        open = false;
        std::vector<gated_job> jobs(2);
        for (auto &job : jobs) {
            job.open = &open;
            job_queue_submit(queue, &job);
        }
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!jobs[0].started && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        ASSERT_TRUE(jobs[0].started);
        taken_job early = job_queue_take(queue, false);
        EXPECT_EQ(early.step, take_step::waiting);
        if (early.step == take_step::help) {
            static_cast<gated_job *>(early.claimed.job)->started = true;
            job_queue_done(queue, early.claimed.ticket);
        }
        open = true;
        for (auto &job : jobs) {
            taken_job taken;
            while ((taken = job_queue_take(queue, true)).step == take_step::help) {
                static_cast<gated_job *>(taken.claimed.job)->started = true;
                job_queue_done(queue, taken.claimed.ticket);
            }
            EXPECT_EQ(taken.claimed.job, &job);
            if (taken.step == take_step::yours)
                job.started = true;
        }
        for (const auto &job : jobs)
            EXPECT_TRUE(job.started);
    }
    job_queue_stop(queue);
}

// A job that, given one to wait for, runs only once that one has run on
// some other thread (or ten seconds have passed).
struct placed_job {
    const std::atomic<bool> *wait_for;
    std::atomic<bool> ran;
    std::thread::id ran_on;
};

void run_placed_job(placed_job *job)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (job->wait_for != nullptr && !*job->wait_for &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job->ran_on = std::this_thread::get_id();
    job->ran = true;
}

void run_placed(job_queue *queue, claimed_job first, void *)
{
    run_placed_job(static_cast<placed_job *>(first.job));
    job_queue_done(queue, first.ticket);
}

// The processor time of every thread of this process so far.
double process_cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A worker that has gone to sleep is woken for the next jobs, and no other
// is started: with one worker and a processor for it, one of two jobs runs
// on the worker, round after round, whichever thread takes the first,
// which waits for the second.
// Between rounds, once woken, it sleeps again and takes no processor time.
TEST(job_queue, a_sleeping_worker_is_woken_for_more_work)
{
    job_queue *queue = job_queue_create({1, 2, false, false, 1, 1, 2, 0, true}, run_placed);
    job_queue_allow_workers(queue);
    const std::thread::id submitter = std::this_thread::get_id();
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Long enough for the worker to stop looking for work and sleep.
        double cpu_before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (round > 0) {
            EXPECT_LT(process_cpu_seconds() - cpu_before, 0.025)
                << "a thread ran while no job waited";
        }
        placed_job jobs[2] = {};
        jobs[0].wait_for = &jobs[1].ran;
        for (auto &job : jobs)
            job_queue_submit(queue, &job);
        for (auto &job : jobs) {
            for (taken_job taken; (taken = job_queue_take(queue, true)).step != take_step::ran;) {
                run_placed_job(static_cast<placed_job *>(taken.claimed.job));
                if (taken.step == take_step::yours)
                    break;
                job_queue_done(queue, taken.claimed.ticket);
            }
            EXPECT_NE(job.ran_on, std::thread::id{});
        }
        EXPECT_TRUE(jobs[0].ran_on != submitter || jobs[1].ran_on != submitter);
        EXPECT_EQ(job_queue_workers_started(queue), 1u);
    }
    job_queue_stop(queue);
}

}  // namespace
