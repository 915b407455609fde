// SPDX-License-Identifier: MIT
// The job queue: jobs run on the workers, or on the submitting thread, in
// any order and come back in the order they were submitted; threads start
// only for work, and no more run at once than there are processors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/descriptor_table.h"
#include "parallel/job_queue.h"
#include "parallel/processors.h"
#include "parallel/worker_plan.h"

namespace {

// The record of a claimed job: the queue's owner is the test's array of
// them.
template <typename record>
record &job_of(const job_queue *queue, claimed_job claimed)
{
    return static_cast<record *>(job_queue_owner(queue))[claimed.job];
}

// Workers allowed at once, as many as the shape has.
void allow_all(job_queue *queue, const queue_shape &shape)
{
    job_queue_allow_workers(queue, {shape.processors, shape.workers});
}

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
    for (claimed_job more; (more = job_queue_claim(queue)).job != no_job;) {
        held.push_back(more);
        if (held.size() == 2)
            break;
    }
    for (const claimed_job &claimed : held) {
        run_counted_job(&job_of<counted_job>(queue, claimed), scratch);
        job_queue_done(queue, claimed.ticket);
    }
}

// What the submitter does at each take, as the program does it: a job
// that is its own, or one to help with, it runs itself.
struct submitter_counts {
    unsigned finished, unclaimed, later;
};

counted_job *take_back(job_queue *queue, submitter_counts *counts)
{
    for (;;) {
        taken_job taken = job_queue_take(queue, true);
        switch (taken.step) {
        case take_step::finished:
            counts->finished++;
            return &job_of<counted_job>(queue, taken.claimed);
        case take_step::unclaimed:
            counts->unclaimed++;
            run_counted_job(&job_of<counted_job>(queue, taken.claimed), nullptr);
            return &job_of<counted_job>(queue, taken.claimed);
        case take_step::later:
            counts->later++;
            run_counted_job(&job_of<counted_job>(queue, taken.claimed), nullptr);
            job_queue_done(queue, taken.claimed.ticket);
            break;
        case take_step::would_wait:
            ADD_FAILURE() << "would_wait, where the submitter may wait";
            return nullptr;
        }
    }
}

struct stream_case {
    const char *name;
    queue_shape shape;
    bool allowed;            // workers are allowed at once
    bool one_per_processor;  // as many as the processors available allow, less one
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
    job_queue *queue = job_queue_create(c.shape, run_counted, ring.data());
    if (c.one_per_processor)
        job_queue_allow_workers(
            queue, allow_file_workers({c.shape.workers, c.shape.processors, true, {}}, 1,
                                      job_queue_worker_bytes(c.shape.scratch_bytes), 0, false));
    else if (c.allowed)
        allow_all(queue, c.shape);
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
        job_queue_submit(queue, i % c.shape.capacity);
    }
    while (job_queue_pending(queue) > 0)
        take_one();
    EXPECT_EQ(next_back, c.total);
    unsigned started = job_queue_workers_started(queue);
    EXPECT_LE(started, c.shape.workers);
    EXPECT_LE(most_inside.load(), c.most_threads);
    if (c.one_per_processor) {
        EXPECT_LE(started, processors_available() - 1);
    } else {
        EXPECT_EQ(started > 0, c.workers_start);
    }
    // Where no worker starts, the submitter runs every job.
    if (started == 0) {
        EXPECT_EQ(counts.unclaimed, c.total);
    }
    job_queue_stop(queue);
}

// Shapes: workers, processors, jobs per worker, capacity, scratch bytes,
// submitter first.
INSTANTIATE_TEST_SUITE_P(
    shapes, job_stream,
    testing::Values(
        stream_case{"many_small_jobs", {4, 5, 1, 6, 0, true}, true, false, 20000, 0, 5, true},
        stream_case{"jobs_held_two_at_a_time", {3, 8, 2, 16, 64, true}, true, false, 5000, 0, 4,
                    true},
        stream_case{"one_processor", {4, 1, 1, 8, 0, true}, true, false, 300, 0, 1, false},
        stream_case{"no_more_workers_than_processors", {1024, 1024, 1, 16, 0, true}, true, true,
                    300, 1, 1025, true},
        stream_case{"more_workers_than_processors", {8, 3, 1, 16, 0, true}, true, false, 200, 2,
                    3, true},
        stream_case{"slow_jobs", {3, 4, 1, 8, 0, true}, true, false, 40, 5, 4, true},
        // Until workers are allowed, the submitter runs every job itself.
        stream_case{"not_allowed", {4, 5, 1, 8, 0, true}, false, false, 40, 2, 1, false}),
    [](const testing::TestParamInfo<stream_case> &info) { return std::string(info.param.name); });

// Later jobs finish first, yet come back in submission order; a single job
// starts no thread.
TEST(job_queue, later_jobs_finish_first_and_wait_for_the_oldest)
{
    constexpr unsigned count = 6;
    std::vector<counted_job> jobs(count);
    const queue_shape shape{count, count + 1, 1, count, 0, true};
    job_queue *queue = job_queue_create(shape, run_counted, jobs.data());
    allow_all(queue, shape);
    jobs[0].number = 0;
    job_queue_submit(queue, 0);
    EXPECT_EQ(job_queue_workers_started(queue), 0u);
    for (unsigned i = 1; i < count; i++) {
        jobs[i].number = i;
        jobs[i].delay_ms = 10 * (count - i);
        job_queue_submit(queue, i);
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
    meet(&job_of<meeting_job>(queue, first), scratch);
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
    const queue_shape shape{workers, threads, 1, 2 * threads, scratch_bytes, true};
    job_queue *queue = job_queue_create(shape, run_meeting, jobs.data());
    allow_all(queue, shape);
    for (size_t i = 0; i < jobs.size(); i++)
        job_queue_submit(queue, i);
    for (auto &job : jobs) {
        for (;;) {
            taken_job taken = job_queue_take(queue, true);
            if (taken.step == take_step::finished)
                break;
            meet(&job_of<meeting_job>(queue, taken.claimed), nullptr);
            if (taken.step == take_step::unclaimed)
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
    gated_job *gated = &job_of<gated_job>(queue, first);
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
    const queue_shape shape{2, 2, 1, 3, 0, true};
    job_queue *queue = job_queue_create(shape, run_gated, jobs.data());
    allow_all(queue, shape);
    for (size_t i = 0; i < jobs.size(); i++)
        job_queue_submit(queue, i);
    while (!jobs[0].started)
        std::this_thread::yield();
    for (size_t later : {1, 2}) {
        taken_job taken = job_queue_take(queue, false);
        ASSERT_EQ(taken.step, take_step::later);
        EXPECT_EQ(taken.claimed.job, later);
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
    EXPECT_EQ(last.step, take_step::would_wait);
    EXPECT_EQ(job_queue_workers_started(queue), 1u);
    open = true;
    opener.join();
    for (size_t i = last.step == take_step::finished ? 1 : 0; i < jobs.size(); i++)
        EXPECT_EQ(job_queue_take(queue, true).claimed.job, i);
    job_queue_stop(queue);
}

// With a limit on its sleep, a submitter that may wait is given
// `would_wait` back, again and again, while a worker holds the oldest job; then the
// job, once it has run.
TEST(job_queue, a_sleep_limit_wakes_the_submitter_while_the_oldest_runs)
{
    std::atomic<bool> open{false};
    gated_job job{&open, false};
    const queue_shape shape{1, 2, 1, 1, 0, false};
    job_queue *queue = job_queue_create(shape, run_gated, &job);
    allow_all(queue, shape);
    job_queue_limit_sleep(queue, 20'000'000);
    job_queue_submit(queue, 0);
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
        EXPECT_EQ(job_queue_take(queue, true).step, take_step::would_wait) << wakes;
    open = true;
    opener.join();
    // The worker may not yet have had a processor to finish on: the
    // submitter is woken again meanwhile, until the job has run.
    taken_job taken;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((taken = job_queue_take(queue, true)).step == take_step::would_wait &&
           std::chrono::steady_clock::now() < give_up)
        ;
    EXPECT_EQ(taken.step, take_step::finished);
    job_queue_stop(queue);
}

// Jobs that an awake worker will take, holding fewer than it may, are
// left to it, round after round: every job it held before was handed back.
TEST(job_queue, jobs_a_worker_will_take_are_left_to_it)
{
    std::atomic<bool> open{false};
    // Each round's two jobs, in the ring's four places in turn.
    std::vector<gated_job> ring(4);
    const queue_shape shape{1, 2, 2, 4, 0, true};
    job_queue *queue = job_queue_create(shape, run_gated, ring.data());
    allow_all(queue, shape);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        open = false;
        size_t first = round % 2 * 2;
        gated_job *jobs = &ring[first];
        for (size_t i = 0; i < 2; i++) {
            jobs[i].open = &open;
            jobs[i].started = false;
            job_queue_submit(queue, first + i);
        }
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!jobs[0].started && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        ASSERT_TRUE(jobs[0].started);
        taken_job early = job_queue_take(queue, false);
        EXPECT_EQ(early.step, take_step::would_wait);
        if (early.step == take_step::later) {
            job_of<gated_job>(queue, early.claimed).started = true;
            job_queue_done(queue, early.claimed.ticket);
        }
        open = true;
        for (size_t i = 0; i < 2; i++) {
            taken_job taken;
            while ((taken = job_queue_take(queue, true)).step == take_step::later) {
                job_of<gated_job>(queue, taken.claimed).started = true;
                job_queue_done(queue, taken.claimed.ticket);
            }
            EXPECT_EQ(taken.claimed.job, first + i);
            if (taken.step == take_step::unclaimed)
                jobs[i].started = true;
        }
        for (size_t i = 0; i < 2; i++)
            EXPECT_TRUE(jobs[i].started);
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
    run_placed_job(&job_of<placed_job>(queue, first));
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
    // Each round's two jobs, in the ring's two places.
    placed_job jobs[2] = {};
    const queue_shape shape{1, 2, 1, 2, 0, true};
    job_queue *queue = job_queue_create(shape, run_placed, jobs);
    allow_all(queue, shape);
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
        for (auto &job : jobs) {
            job.wait_for = nullptr;
            job.ran = false;
            job.ran_on = {};
        }
        jobs[0].wait_for = &jobs[1].ran;
        for (size_t i = 0; i < 2; i++)
            job_queue_submit(queue, i);
        for (auto &job : jobs) {
            for (taken_job taken;
                 (taken = job_queue_take(queue, true)).step != take_step::finished;) {
                run_placed_job(&job_of<placed_job>(queue, taken.claimed));
                if (taken.step == take_step::unclaimed)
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

// Where a worker found itself at its first job, and what it could reach.
struct first_place {
    int cpu;
    cpu_set_t mask;
    bool sees_submitters_descriptor;
    int submitters_descriptor;
    std::atomic<bool> ran;
};

void run_first_place(job_queue *queue, claimed_job first, void *)
{
    first_place &job = job_of<first_place>(queue, first);
    job.cpu = sched_getcpu();
    sched_getaffinity(0, sizeof job.mask, &job.mask);
    job.sees_submitters_descriptor = fcntl(job.submitters_descriptor, F_GETFD) != -1;
    job.ran = true;
    job_queue_done(queue, first.ticket);
}

// Runs one job on a worker of a queue of one worker, made with `mask` as
// the affinity of the calling thread, which holds itself to `creator` from
// then on; the job is taken back only once the worker has run it (a take
// before would run it here).
void run_on_a_worker(first_place *job, bool own, const cpu_set_t &mask, const cpu_set_t &creator)
{
    queue_shape shape{1, 2, 1, 1, 0, false};
    shape.own_descriptors = own;
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    job_queue *queue = job_queue_create(shape, run_first_place, job);
    ASSERT_EQ(sched_setaffinity(0, sizeof creator, &creator), 0);
    allow_all(queue, shape);
    job_queue_submit(queue, 0);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!job->ran && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(job_queue_take(queue, true).step, take_step::finished);
    EXPECT_EQ(job_queue_workers_started(queue), 1u);
    job_queue_stop(queue);
    EXPECT_TRUE(job->ran);
}

// A worker made while its creator is held to one processor of the mask
// the queue was made with begins on another, then takes that whole mask.
TEST(job_queue, a_worker_starts_away_from_its_creator_then_takes_the_whole_mask)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2)
        GTEST_SKIP() << "one processor in the affinity mask: nowhere else to start";
    cpu_set_t two, here;
    CPU_ZERO(&two);
    CPU_ZERO(&here);
    for (int cpu = 0, found = 0; found < 2; cpu++)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &two);
            if (found++ == 0)
                CPU_SET(cpu, &here);
        }
    first_place job{-1, {}, false, STDIN_FILENO, false};
    run_on_a_worker(&job, false, two, here);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_FALSE(CPU_ISSET(job.cpu, &here)) << "began on its creator's processor";
    EXPECT_TRUE(CPU_EQUAL(&job.mask, &two)) << "did not take the whole mask";
}

// With tables of their own, a worker sees none of its creator's
// descriptors beyond 0, 1 and 2, and the creator keeps them all; without,
// it sees them.
TEST(job_queue, a_worker_with_a_table_of_its_own_sees_none_of_its_creators_descriptors)
{
    if (!own_descriptor_tables_possible())
        GTEST_SKIP() << "no thread has a table of its own here (a kernel before 5.9, or a "
                        "ThreadSanitizer build)";
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "tables of their own" : "the process's table");
        // Above what a worker opens of its own.
        int kept = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 100);
        ASSERT_GE(kept, 100);
        first_place job{-1, {}, false, kept, false};
        run_on_a_worker(&job, own, before, before);
        EXPECT_EQ(job.sees_submitters_descriptor, !own);
        EXPECT_NE(fcntl(kept, F_GETFD), -1) << "the creator lost its descriptor";
        close(kept);
    }
}

// A job whose claimer is held until the test opens the gate, as a worker
// that another program keeps off its processor; it holds the job loose
// meanwhile, unless it keeps it pinned.
struct loose_job {
    std::atomic<bool> *open;
    bool keep_pinned;
    std::atomic<bool> started;
    pid_t loosen_once_asleep;  // the submitter's thread, to be asleep first; 0: at once
};

bool asleep(pid_t thread);

// What the claimer's pin came to, kept out of the record, whose place the
// queue may give to a later job: -1 not yet, 0 taken back, 1 its own.
std::atomic<int> pinned_again{-1};

void run_loose(job_queue *queue, claimed_job first, void *)
{
    loose_job *job = &job_of<loose_job>(queue, first);
    std::atomic<bool> *open = job->open;
    bool keep_pinned = job->keep_pinned;
    job->started = true;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (job->loosen_once_asleep != 0 && !asleep(job->loosen_once_asleep) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!keep_pinned)
        job_queue_loosen(queue, first.ticket);
    while (!open->load() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool own = keep_pinned || job_queue_pin(queue, first.ticket);
    pinned_again = own ? 1 : 0;
    if (own)
        job_queue_done(queue, first.ticket);
}

// A queue of one worker over two loose jobs held until `open`, the first
// submitted and begun by the worker; `first` lets it loosen only once that
// thread sleeps (0: at once).
job_queue *queue_with_first_begun(std::vector<loose_job> *ring, std::atomic<bool> *open,
                                  pid_t first)
{
    for (auto &job : *ring)
        job.open = open;
    (*ring)[0].loosen_once_asleep = first;
    pinned_again = -1;
    const queue_shape shape{1, 2, 1, 2, 0, false};
    job_queue *queue = job_queue_create(shape, run_loose, ring->data());
    allow_all(queue, shape);
    job_queue_submit(queue, 0);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(*ring)[0].started && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    return queue;
}

// The submitter takes the oldest job back from a claimer that holds it
// loose and does not finish it, and runs it itself; the claimer, let go,
// finds the job no longer its own. A job kept pinned is waited for, however
// long (20 ms here, hundreds of times the wait before a loose one is
// taken). Either way the queue goes on with the next job.
TEST(job_queue, only_a_job_held_loose_is_taken_back_from_its_claimer)
{
    for (bool keep_pinned : {false, true}) {
        SCOPED_TRACE(keep_pinned ? "kept pinned" : "held loose");
        std::atomic<bool> open{false};
        std::vector<loose_job> ring(2);
        ring[0].keep_pinned = keep_pinned;
        job_queue *queue = queue_with_first_begun(&ring, &open, 0);
        ASSERT_TRUE(ring[0].started);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (keep_pinned) {
            for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
                 std::chrono::steady_clock::now() < until;)
                ASSERT_EQ(job_queue_take(queue, false).step, take_step::would_wait);
            open = true;
            EXPECT_EQ(job_queue_take(queue, true).step, take_step::finished);
        } else {
            taken_job taken = job_queue_take(queue, true);
            EXPECT_EQ(taken.step, take_step::unclaimed);
            EXPECT_EQ(taken.claimed.job, 0u);
            EXPECT_EQ(pinned_again, -1) << "taken back only once its claimer was let go";
            open = true;
        }
        while (pinned_again < 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        EXPECT_EQ(pinned_again, keep_pinned ? 1 : 0);
        ring[1].keep_pinned = true;
        job_queue_submit(queue, 1);
        taken_job next;
        while ((next = job_queue_take(queue, true)).step == take_step::later)
            ADD_FAILURE() << "a later job, with none submitted";
        EXPECT_EQ(next.claimed.job, 1u);
        if (next.step == take_step::unclaimed)
            run_loose(queue, next.claimed, nullptr);
        job_queue_stop(queue);
    }
}

// Where a job ran: the processor, and the thread.
struct placement {
    int cpu;
    pid_t thread;
};

struct placed_on {
    std::atomic<bool> ran;
    placement where;
};

void run_placement(job_queue *queue, claimed_job first, void *)
{
    placed_on *job = &job_of<placed_on>(queue, first);
    job->where = {sched_getcpu(), static_cast<pid_t>(syscall(SYS_gettid))};
    job->ran = true;
    job_queue_done(queue, first.ticket);
}

cpu_set_t just(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return set;
}

// Whether the thread is asleep, as /proc tells it.
bool asleep(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    return end != std::string::npos && text.compare(end + 2, 1, "S") == 0;
}

// A submitter gone to sleep while the oldest job was still pinned is woken
// when its claimer holds it loose, and takes it back: without that it would
// sleep until the claimer, however long held, finished it.
TEST(job_queue, a_submitter_asleep_takes_back_a_job_its_claimer_holds_loose_later)
{
    std::atomic<bool> open{false};
    std::vector<loose_job> ring(2);
    job_queue *queue =
        queue_with_first_begun(&ring, &open, static_cast<pid_t>(syscall(SYS_gettid)));
    ASSERT_TRUE(ring[0].started);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    taken_job taken = job_queue_take(queue, true);
    EXPECT_EQ(taken.step, take_step::unclaimed);
    EXPECT_EQ(pinned_again, -1) << "taken back only once its claimer was let go";
    open = true;
    while (pinned_again < 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_EQ(pinned_again, 0);
    job_queue_stop(queue);
}

// A worker started, or woken, on the submitter's processor moves to another
// of the queue's: the submitter (this thread) is held to one processor, the
// worker starts with its mask and, once asleep, is put back there.
TEST(job_queue, a_worker_leaves_the_processor_of_the_submitter)
{
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    int cpus[2], found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; cpu++)
        if (CPU_ISSET(cpu, &mask))
            cpus[found++] = cpu;
    if (found < 2)
        GTEST_SKIP() << "one processor in the affinity mask: no other to move to";
    cpu_set_t both = just(cpus[0]);
    CPU_SET(cpus[1], &both);
    const cpu_set_t here = just(cpus[0]);
    ASSERT_EQ(sched_setaffinity(0, sizeof both, &both), 0);
    placed_on jobs[2] = {};
    const queue_shape shape{1, 2, 1, 2, 0, false};
    job_queue *queue = job_queue_create(shape, run_placement, jobs);
    allow_all(queue, shape);
    ASSERT_EQ(sched_setaffinity(0, sizeof here, &here), 0);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    job_queue_submit(queue, 0);
    while (!jobs[0].ran && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_EQ(job_queue_take(queue, true).step, take_step::finished);
    EXPECT_EQ(jobs[0].where.cpu, cpus[1]) << "started";
    pid_t worker = jobs[0].where.thread;
    while (!asleep(worker) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(asleep(worker));
    ASSERT_EQ(sched_setaffinity(worker, sizeof here, &here), 0);
    job_queue_submit(queue, 1);
    while (!jobs[1].ran && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_EQ(job_queue_take(queue, true).step, take_step::finished);
    EXPECT_EQ(jobs[1].where.cpu, cpus[1]) << "woken";
    job_queue_stop(queue);
    sched_setaffinity(0, sizeof mask, &mask);
}

// A thread of another queue that runs counts among this queue's threads:
// with the submitter and it on two processors, two waiting jobs start no
// worker, and the submitter runs both; once it no longer runs, the next
// two start one.
TEST(job_queue, a_thread_counted_beside_takes_a_processor)
{
    placed_on jobs[2] = {};
    const queue_shape shape{1, 2, 1, 2, 0, true};
    job_queue *queue = job_queue_create(shape, run_placement, jobs);
    allow_all(queue, shape);
    for (bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "beside" : "alone");
        job_queue_count_beside(queue, beside);
        for (auto &job : jobs)
            job.ran = false;
        for (size_t i = 0; i < 2; i++)
            job_queue_submit(queue, i);
        EXPECT_EQ(job_queue_workers_started(queue), beside ? 0u : 1u);
        for (size_t i = 0; i < 2; i++) {
            taken_job taken = job_queue_take(queue, true);
            // Alone, the worker may hold the oldest while it waits for a
            // processor: the later job is then this thread's to run.
            if (!beside && taken.step == take_step::later) {
                run_placement(queue, taken.claimed, nullptr);
                taken = job_queue_take(queue, true);
            }
            EXPECT_EQ(taken.claimed.job, i);
            ASSERT_NE(taken.step, take_step::later);
            if (beside) {
                EXPECT_EQ(taken.step, take_step::unclaimed);
            }
        }
    }
    job_queue_stop(queue);
}

}  // namespace
