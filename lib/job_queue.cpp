// SPDX-License-Identifier: MIT
#include "lib/job_queue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "lib/xalloc.h"

namespace {

// Workers need little stack: the read buffer is their scratch memory and
// the hash state is small. Hashing a file on a worker takes under 6 KiB of
// its stack in an optimised build, the thread's descriptor and TLS included
// (8.5 KiB when the first calls still go through lazy binding), and under
// 27 KiB in an unoptimised one with AddressSanitizer. 64 KiB leaves room
// for a signal frame besides, and keeps a thousand workers within a small
// limit on the address space.
constexpr size_t worker_stack_bytes = 64 * 1024;

// How long a thread looks for work, or for the oldest job, before it goes
// to sleep: a few tens of microseconds, about what hashing a small file
// takes. Small files come and go faster than a thread can be put to sleep
// and woken again, so without it the run spends its time in the kernel.
constexpr int spins_before_sleeping = 1024;

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct queued_job {
    void *job;
    std::atomic<bool> done;
};

}  // namespace

// A ring of the jobs between submission and taking back. Counters only grow;
// a job's place in the ring is its number modulo the capacity. The queue is
// never freed while a worker may still touch it, and it is plain heap memory,
// so a process that exits mid-run (a fatal error) tears down nothing a
// worker uses.
//
// The counters and flags are atomic so that busy threads pass work without
// the lock; the lock and the two conditions only serve threads that sleep.
// A sleeper announces itself (sleeping_workers, submitter_waiting) before it
// looks a last time, and the other side looks at the announcement after
// publishing, so one of the two always sees the other.
struct job_queue {
    job_function run;
    size_t scratch_bytes;
    size_t capacity;
    queued_job *ring;
    std::atomic<uint64_t> taken;      // jobs taken back (written by the submitter)
    std::atomic<uint64_t> started;    // jobs a worker has claimed
    std::atomic<uint64_t> submitted;  // jobs handed over (written by the submitter)
    std::atomic<unsigned> sleeping_workers;
    std::atomic<bool> submitter_waiting;
    std::atomic<bool> stopping;
    pthread_mutex_t lock;
    pthread_cond_t job_waiting;  // sleeping workers wait for a job
    pthread_cond_t oldest_done;  // the submitter waits for the oldest job
    unsigned worker_count;
    pthread_t *workers;
};

namespace {

queued_job &slot(job_queue *queue, uint64_t number)
{
    return queue->ring[number % queue->capacity];
}

bool claim_job(job_queue *queue, uint64_t *number)
{
    uint64_t next = queue->started.load();
    while (next < queue->submitted.load())
        if (queue->started.compare_exchange_weak(next, next + 1)) {
            *number = next;
            return true;
        }
    return false;
}

bool work_or_stop_seen(job_queue *queue)
{
    return queue->started.load() < queue->submitted.load() || queue->stopping.load();
}

// False once the queue stops and no job is left.
bool wait_for_work(job_queue *queue)
{
    for (int i = 0; i < spins_before_sleeping && !work_or_stop_seen(queue); i++)
        cpu_relax();
    pthread_mutex_lock(&queue->lock);
    queue->sleeping_workers++;
    while (!work_or_stop_seen(queue))
        pthread_cond_wait(&queue->job_waiting, &queue->lock);
    queue->sleeping_workers--;
    pthread_mutex_unlock(&queue->lock);
    return queue->started.load() < queue->submitted.load() || !queue->stopping.load();
}

void finish_job(job_queue *queue, uint64_t number)
{
    slot(queue, number).done.store(true);
    // The submitter only ever waits for the oldest job.
    if (queue->submitter_waiting.load() && number == queue->taken.load()) {
        pthread_mutex_lock(&queue->lock);
        pthread_cond_signal(&queue->oldest_done);
        pthread_mutex_unlock(&queue->lock);
    }
}

// Mapped, not taken from the heap: the allocator would give each new
// thread an arena of its own, reserving far more address space than the
// scratch itself.
void *map_scratch(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void *scratch =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return scratch == MAP_FAILED ? nullptr : scratch;
}

void *work(void *arg)
{
    auto *queue = static_cast<job_queue *>(arg);
    void *scratch = nullptr;
    for (;;) {
        uint64_t number;
        if (claim_job(queue, &number)) {
            if (scratch == nullptr)
                scratch = map_scratch(queue->scratch_bytes);
            queue->run(slot(queue, number).job, scratch);
            finish_job(queue, number);
        } else if (!wait_for_work(queue)) {
            break;
        }
    }
    if (scratch != nullptr)
        munmap(scratch, queue->scratch_bytes);
    return nullptr;
}

size_t stack_bytes()
{
    return std::max<size_t>(worker_stack_bytes, sysconf(_SC_THREAD_STACK_MIN));
}

unsigned start_workers(job_queue *queue, unsigned wanted)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes());
    unsigned started = 0;
    while (started < wanted &&
           pthread_create(&queue->workers[started], &attributes, work, queue) == 0)
        started++;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

job_queue *job_queue_start(unsigned workers, size_t capacity, job_function run,
                           size_t scratch_bytes)
{
    auto *queue = static_cast<job_queue *>(alloc_or_die(sizeof(job_queue)));
    auto *ring = static_cast<queued_job *>(alloc_or_die(capacity * sizeof(queued_job)));
    for (size_t i = 0; i < capacity; i++)
        new (&ring[i]) queued_job{nullptr, false};
    auto *threads = static_cast<pthread_t *>(alloc_or_die(workers * sizeof(pthread_t)));
    new (queue) job_queue{run, scratch_bytes, capacity, ring, 0, 0, 0, 0, false, false, {}, {},
                          {}, 0, threads};
    pthread_mutex_init(&queue->lock, nullptr);
    pthread_cond_init(&queue->job_waiting, nullptr);
    pthread_cond_init(&queue->oldest_done, nullptr);
    // Only the submitting thread reads the count, when it stops the queue.
    queue->worker_count = start_workers(queue, workers);
    if (queue->worker_count == 0) {
        job_queue_stop(queue);
        return nullptr;
    }
    return queue;
}

size_t job_queue_worker_bytes(size_t scratch_bytes)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return stack_bytes() + page + (scratch_bytes + page - 1) / page * page;
}

size_t job_queue_capacity(const job_queue *queue)
{
    return queue->capacity;
}

size_t job_queue_pending(const job_queue *queue)
{
    return static_cast<size_t>(queue->submitted.load() - queue->taken.load());
}

bool job_queue_full(const job_queue *queue)
{
    return job_queue_pending(queue) == queue->capacity;
}

void job_queue_submit(job_queue *queue, void *job)
{
    uint64_t number = queue->submitted.load();
    queued_job &next = slot(queue, number);
    next.job = job;
    next.done.store(false);
    queue->submitted.store(number + 1);
    // Every worker that is awake takes a job when it comes back for one, so a
    // sleeping one is woken only when there are more jobs than awake workers
    // (every worker asleep included). Waking costs this thread a system call,
    // and when the workers outpace it they would only go back to sleep.
    unsigned sleeping = queue->sleeping_workers.load();
    uint64_t unclaimed = number + 1 - queue->started.load();
    if (sleeping > 0 && unclaimed > queue->worker_count - sleeping) {
        pthread_mutex_lock(&queue->lock);
        pthread_cond_signal(&queue->job_waiting);
        pthread_mutex_unlock(&queue->lock);
    }
}

void *job_queue_take(job_queue *queue)
{
    uint64_t number = queue->taken.load();
    queued_job &oldest = slot(queue, number);
    for (int i = 0; i < spins_before_sleeping && !oldest.done.load(); i++)
        cpu_relax();
    if (!oldest.done.load()) {
        pthread_mutex_lock(&queue->lock);
        queue->submitter_waiting.store(true);
        while (!oldest.done.load())
            pthread_cond_wait(&queue->oldest_done, &queue->lock);
        queue->submitter_waiting.store(false);
        pthread_mutex_unlock(&queue->lock);
    }
    queue->taken.store(number + 1);
    return oldest.job;
}

void job_queue_stop(job_queue *queue)
{
    queue->stopping.store(true);
    pthread_mutex_lock(&queue->lock);
    pthread_cond_broadcast(&queue->job_waiting);
    pthread_mutex_unlock(&queue->lock);
    for (unsigned i = 0; i < queue->worker_count; i++)
        pthread_join(queue->workers[i], nullptr);
    pthread_cond_destroy(&queue->oldest_done);
    pthread_cond_destroy(&queue->job_waiting);
    pthread_mutex_destroy(&queue->lock);
    free(queue->workers);
    free(queue->ring);
    free(queue);
}
