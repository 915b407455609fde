// SPDX-License-Identifier: MIT
// The job queue's workers as they go to sleep and are woken: wave after
// wave of work with pauses between them, sleeps that the C library ends
// early (as it may), and stops that come while a worker is on its way to
// sleep. The queue's sleeps are seen, and shaped, through the condition
// wait of the C library: this program is linked with pthread_cond_wait
// and pthread_cond_broadcast wrapped (-Wl,--wrap), so that the queue's
// calls come here first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "parallel/job_queue.h"

namespace {

using std::chrono::steady_clock;

enum class sleep_shape {
    plain,  // as the C library sleeps
    // Each sleep of a worker is held before it begins, the lock held, until
    // a broadcast is made or 200 ms pass: a worker that another program
    // keeps off its processor just before it sleeps.
    held_on_the_way,
    // Each sleep of a worker ends after a millisecond, woken or not, as
    // POSIX lets a condition wait end: the worker looks at the work again.
    ends_every_millisecond,
};

std::atomic<sleep_shape> shape_of_sleeps{sleep_shape::plain};
// The thread of the test, which submits: its sleeps are left alone.
std::atomic<pid_t> submitter{0};
// Workers in a sleep of the queue now (held on the way in, or in it).
std::atomic<unsigned> sleeping{0};
std::atomic<uint64_t> broadcasts{0};

pid_t this_thread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void hold_on_the_way_to_sleep()
{
    const uint64_t before = broadcasts.load();
    for (auto give_up = steady_clock::now() + std::chrono::milliseconds(200);
         broadcasts.load() == before && steady_clock::now() < give_up;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

extern "C" {

int __real_pthread_cond_wait(pthread_cond_t *condition, pthread_mutex_t *lock);
int __real_pthread_cond_broadcast(pthread_cond_t *condition);

int __wrap_pthread_cond_wait(pthread_cond_t *condition, pthread_mutex_t *lock)
{
    if (this_thread() == submitter.load())
        return __real_pthread_cond_wait(condition, lock);
    sleeping++;
    int result = 0;
    switch (shape_of_sleeps.load()) {
    case sleep_shape::plain:
        result = __real_pthread_cond_wait(condition, lock);
        break;
    case sleep_shape::held_on_the_way:
        hold_on_the_way_to_sleep();
        result = __real_pthread_cond_wait(condition, lock);
        break;
    case sleep_shape::ends_every_millisecond:
        pthread_mutex_unlock(lock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pthread_mutex_lock(lock);
        break;
    }
    sleeping--;
    return result;
}

int __wrap_pthread_cond_broadcast(pthread_cond_t *condition)
{
    int result = __real_pthread_cond_broadcast(condition);
    broadcasts++;
    return result;
}

}  // extern "C"

namespace {

// Each test begins with the sleeps of the C library, and this thread as
// the submitter.
class sleeps_test : public testing::Test {
protected:
    void SetUp() override
    {
        shape_of_sleeps = sleep_shape::plain;
        submitter = this_thread();
    }
    void TearDown() override { shape_of_sleeps = sleep_shape::plain; }
};

// Whether `count` workers are in a sleep of the queue within ten seconds.
bool await_sleepers(unsigned count)
{
    for (auto give_up = steady_clock::now() + std::chrono::seconds(10);
         sleeping.load() != count && steady_clock::now() < give_up;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return sleeping.load() == count;
}

// A job of a wave: it waits until `expected` jobs of its wave have begun
// (or the wave's five seconds have passed), so that the wave's jobs meet
// only if that many threads run them at once.
struct wave_job {
    std::atomic<unsigned> *arrived;
    unsigned expected;
    bool met;
};

// Threads in a job at once, and the most there were.
std::atomic<unsigned> inside{0}, most_inside{0};

// One deadline for every meeting of a wave, so that a wave whose threads
// never meet fails within seconds, however many jobs it has.
steady_clock::time_point give_up_meeting;

void meet(wave_job *job)
{
    unsigned now = ++inside;
    for (unsigned most = most_inside.load();
         now > most && !most_inside.compare_exchange_weak(most, now);)
        ;
    job->arrived->fetch_add(1);
    while (job->arrived->load() < job->expected && steady_clock::now() < give_up_meeting)
        std::this_thread::yield();
    job->met = job->arrived->load() >= job->expected;
    inside--;
}

void run_wave_job(job_queue *queue, claimed_job first, void *)
{
    meet(&static_cast<wave_job *>(job_queue_owner(queue))[first.job]);
    job_queue_done(queue, first.ticket);
}

// The jobs of a wave, and their meeting place.
struct wave {
    std::atomic<unsigned> arrived{0};
    std::vector<wave_job> jobs;
};

// Submits the first `count` jobs of the wave, to meet in `expected`, and
// takes them back in order, running what the queue gives this thread.
// Left to the workers, none is taken back before every job has begun
// (or the wave's time has passed): only workers run them.
void run_wave(job_queue *queue, wave *w, size_t count, unsigned expected, bool left_to_workers)
{
    w->arrived = 0;
    give_up_meeting = steady_clock::now() + std::chrono::seconds(5);
    for (size_t i = 0; i < count; i++) {
        w->jobs[i] = {&w->arrived, expected, false};
        job_queue_submit(queue, i);
    }
    while (left_to_workers && w->arrived.load() < count && steady_clock::now() < give_up_meeting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (left_to_workers) {
        EXPECT_EQ(w->arrived.load(), count) << "the workers left jobs waiting";
    }
    for (size_t i = 0; i < count; i++) {
        taken_job taken;
        while ((taken = job_queue_take(queue, true)).step == take_step::later) {
            meet(&w->jobs[taken.claimed.job]);
            job_queue_done(queue, taken.claimed.ticket);
        }
        ASSERT_EQ(taken.claimed.job, i);
        if (taken.step == take_step::unclaimed)
            meet(&w->jobs[i]);
    }
    for (size_t i = 0; i < count; i++)
        EXPECT_TRUE(w->jobs[i].met) << "job " << i << ": fewer than " << expected
                                    << " threads ran the wave at once";
}

// Three workers on a queue of three processors, the submitter one of them,
// whose jobs come in waves with pauses between them.
constexpr unsigned wave_workers = 3, wave_processors = 3, wave_jobs = 4;

job_queue *wave_queue(wave *w)
{
    w->jobs.resize(wave_jobs);
    const queue_shape shape{wave_workers, wave_processors, 1, wave_jobs, 0, true};
    job_queue *queue = job_queue_create(shape, run_wave_job, w->jobs.data());
    job_queue_allow_workers(queue, {wave_processors, wave_workers});
    inside = most_inside = 0;
    return queue;
}

// A wave of four jobs, once every worker has gone to sleep: three of them
// meet, so two workers are woken for it, and never more than three threads
// run jobs at once.
void run_full_wave(job_queue *queue, wave *w)
{
    ASSERT_TRUE(await_sleepers(job_queue_workers_started(queue))) << "a worker never went to sleep";
    run_wave(queue, w, wave_jobs, wave_processors, false);
    EXPECT_LE(most_inside.load(), wave_processors);
}

struct waves_case {
    const char *name;
    sleep_shape sleeps;
};

class waves : public sleeps_test, public testing::WithParamInterface<waves_case> {};

// Wave after wave, the workers are woken again, and no more run than the
// processors. Catches a count of the awake workers that drifts: counted
// too high (an increment doubled), no worker is woken for the jobs beyond;
// too low (a decrement doubled or dropped, a worker woken and not
// counted), more threads run than the processors, and once the count
// wraps none is woken at all.
TEST_P(waves, every_wave_wakes_the_workers_again_and_no_more_run_than_processors)
{
    shape_of_sleeps = GetParam().sleeps;
    wave w;
    job_queue *queue = wave_queue(&w);
    for (int round = 0; round < 12 && !HasFailure(); round++) {
        SCOPED_TRACE("wave " + std::to_string(round));
        run_full_wave(queue, &w);
    }
    job_queue_stop(queue);
}

INSTANTIATE_TEST_SUITE_P(sleeps, waves,
                         testing::Values(waves_case{"plain", sleep_shape::plain},
                                         waves_case{"ending_every_millisecond",
                                                    sleep_shape::ends_every_millisecond}),
                         [](const testing::TestParamInfo<waves_case> &info) {
                             return std::string(info.param.name);
                         });

// With sleeps that end every millisecond, a sleeping worker that finds
// work waiting and a processor free takes it up without being woken: a
// pair of jobs that meet, the first on the worker woken for it, the second
// left by this thread to a worker that wakes by itself. Then a full wave
// finds the count of awake workers right. Catches a worker that wakes by
// itself and is not counted, or counted twice: the count drifts low and
// wraps (no worker is woken again), or high (too few are).
TEST_F(sleeps_test, a_worker_that_wakes_by_itself_is_counted)
{
    shape_of_sleeps = sleep_shape::ends_every_millisecond;
    wave w;
    job_queue *queue = wave_queue(&w);
    for (int round = 0; round < 6 && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        run_full_wave(queue, &w);
        ASSERT_TRUE(await_sleepers(job_queue_workers_started(queue)));
        run_wave(queue, &w, 2, 2, true);
    }
    job_queue_stop(queue);
}

// With sleeps that end every millisecond, and a thread of another queue
// counted beside this one's, a pair of jobs that meet: one worker is woken
// for the first, and then the submitter, this one and the thread beside
// take every processor, so the other worker, asleep, leaves the second job
// waiting (for 50 ms here) until the submitter takes it. Catches a
// sleeper that takes up work without a processor left for it.
TEST_F(sleeps_test, a_sleeper_takes_up_no_work_without_a_processor)
{
    shape_of_sleeps = sleep_shape::ends_every_millisecond;
    wave w;
    w.jobs.resize(wave_jobs);
    const queue_shape shape{2, 3, 1, wave_jobs, 0, true};
    job_queue *queue = job_queue_create(shape, run_wave_job, w.jobs.data());
    job_queue_allow_workers(queue, {3, 2});
    run_wave(queue, &w, 3, 3, false);
    ASSERT_EQ(job_queue_workers_started(queue), 2u);
    job_queue_count_beside(queue, true);
    for (int round = 0; round < 3 && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(await_sleepers(2));
        w.arrived = 0;
        give_up_meeting = steady_clock::now() + std::chrono::seconds(5);
        for (size_t i = 0; i < 2; i++) {
            w.jobs[i] = {&w.arrived, 2, false};
            job_queue_submit(queue, i);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LE(w.arrived.load(), 1u) << "a sleeper took up the second job";
        for (size_t i = 0; i < 2; i++) {
            taken_job taken;
            while ((taken = job_queue_take(queue, true)).step == take_step::later) {
                meet(&w.jobs[taken.claimed.job]);
                job_queue_done(queue, taken.claimed.ticket);
            }
            if (taken.step == take_step::unclaimed)
                meet(&w.jobs[i]);
        }
    }
    job_queue_count_beside(queue, false);
    job_queue_stop(queue);
}

void run_nothing(job_queue *queue, claimed_job first, void *)
{
    job_queue_done(queue, first.ticket);
}

// Stops the queue, or fails the test and ends the process once the stop
// has not returned for ten seconds: a worker that never wakes keeps it in
// its join for good.
void stop_within_seconds(job_queue *queue)
{
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        job_queue_stop(queue);
        stopped = true;
    });
    for (auto give_up = steady_clock::now() + std::chrono::seconds(10);
         !stopped && steady_clock::now() < give_up;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!stopped) {
        fprintf(stderr, "the stop of a queue did not return in ten seconds: a worker was never "
                        "woken to end\n");
        fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    stopper.join();
}

// Queues of one and of two workers, stopped once every worker is on its
// way to sleep: it has seen no work and no stop, and another program keeps
// it off its processor before it sleeps. The stop wakes it all the same
// and ends it. Catches a stop whose broadcast does not wait for the lock
// that the sleeper holds until it sleeps: the broadcast comes before the
// sleep and wakes nobody.
TEST_F(sleeps_test, a_stop_ends_workers_held_on_their_way_to_sleep)
{
    shape_of_sleeps = sleep_shape::held_on_the_way;
    for (unsigned workers : {1, 2}) {
        for (int stop = 0; stop < 5; stop++) {
            SCOPED_TRACE(std::to_string(workers) + " workers, stop " + std::to_string(stop));
            const queue_shape shape{workers, workers + 1, 1, workers, 0, false};
            std::vector<char> jobs(workers);
            job_queue *queue = job_queue_create(shape, run_nothing, jobs.data());
            job_queue_allow_workers(queue, {shape.processors, shape.workers});
            for (size_t i = 0; i < workers; i++)
                job_queue_submit(queue, i);
            for (size_t i = 0; i < workers; i++)
                for (taken_job taken;
                     (taken = job_queue_take(queue, true)).step == take_step::later;)
                    job_queue_done(queue, taken.claimed.ticket);
            EXPECT_GE(job_queue_workers_started(queue), 1u);
            EXPECT_TRUE(await_sleepers(job_queue_workers_started(queue)));
            stop_within_seconds(queue);
        }
    }
}

}  // namespace
