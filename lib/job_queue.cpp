#include "lib/job_queue.h"

#include <cstdint>
#include <cstdlib>
#include <pthread.h>

#include "lib/xalloc.h"

namespace {

// Workers need little stack: a read buffer is on the heap and the hash state
// is small. A modest size keeps a thousand of them within a small address
// space limit.
constexpr size_t worker_stack_bytes = 512 * 1024;

struct queued_job {
    void *job;
    bool done;
};

}  // namespace

// A ring of the jobs between submission and taking back. Counters only grow;
// a job's place in the ring is its number modulo the capacity. The queue is
// never freed while a worker may still touch it, and it is plain heap memory,
// so a process that exits mid-run (a fatal error) tears down nothing a
// worker uses.
struct job_queue {
    pthread_mutex_t lock;
    pthread_cond_t job_waiting;  // workers wait for a job to start
    pthread_cond_t oldest_done;  // the submitter waits for the oldest job
    job_function run;
    size_t capacity;
    queued_job *ring;
    uint64_t taken;      // jobs taken back
    uint64_t started;    // jobs a worker has begun
    uint64_t submitted;  // jobs handed over
    bool stopping;
    unsigned worker_count;
    pthread_t *workers;
};

namespace {

queued_job &slot(job_queue *queue, uint64_t number)
{
    return queue->ring[number % queue->capacity];
}

void *work(void *arg)
{
    auto *queue = static_cast<job_queue *>(arg);
    pthread_mutex_lock(&queue->lock);
    for (;;) {
        while (queue->started == queue->submitted && !queue->stopping)
            pthread_cond_wait(&queue->job_waiting, &queue->lock);
        if (queue->started == queue->submitted)
            break;
        uint64_t number = queue->started++;
        void *job = slot(queue, number).job;
        pthread_mutex_unlock(&queue->lock);
        queue->run(job);
        pthread_mutex_lock(&queue->lock);
        slot(queue, number).done = true;
        // The submitter only ever waits for the oldest job.
        if (number == queue->taken)
            pthread_cond_signal(&queue->oldest_done);
    }
    pthread_mutex_unlock(&queue->lock);
    return nullptr;
}

unsigned start_workers(job_queue *queue, unsigned wanted)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, worker_stack_bytes);
    unsigned started = 0;
    while (started < wanted &&
           pthread_create(&queue->workers[started], &attributes, work, queue) == 0)
        started++;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

job_queue *job_queue_start(unsigned workers, size_t capacity, job_function run)
{
    auto *queue = static_cast<job_queue *>(alloc_or_die(sizeof(job_queue)));
    pthread_mutex_init(&queue->lock, nullptr);
    pthread_cond_init(&queue->job_waiting, nullptr);
    pthread_cond_init(&queue->oldest_done, nullptr);
    queue->run = run;
    queue->capacity = capacity;
    queue->ring = static_cast<queued_job *>(alloc_or_die(capacity * sizeof(queued_job)));
    queue->taken = queue->started = queue->submitted = 0;
    queue->stopping = false;
    queue->workers = static_cast<pthread_t *>(alloc_or_die(workers * sizeof(pthread_t)));
    // Only the submitting thread reads the count, when it stops the queue.
    queue->worker_count = start_workers(queue, workers);
    if (queue->worker_count == 0) {
        job_queue_stop(queue);
        return nullptr;
    }
    return queue;
}

size_t job_queue_capacity(const job_queue *queue)
{
    return queue->capacity;
}

size_t job_queue_pending(const job_queue *queue)
{
    // Only the submitting thread changes these two counters.
    return static_cast<size_t>(queue->submitted - queue->taken);
}

bool job_queue_full(const job_queue *queue)
{
    return job_queue_pending(queue) == queue->capacity;
}

void job_queue_submit(job_queue *queue, void *job)
{
    pthread_mutex_lock(&queue->lock);
    slot(queue, queue->submitted) = {job, false};
    queue->submitted++;
    pthread_cond_signal(&queue->job_waiting);
    pthread_mutex_unlock(&queue->lock);
}

void *job_queue_take(job_queue *queue)
{
    pthread_mutex_lock(&queue->lock);
    queued_job &oldest = slot(queue, queue->taken);
    while (!oldest.done)
        pthread_cond_wait(&queue->oldest_done, &queue->lock);
    queue->taken++;
    void *job = oldest.job;
    pthread_mutex_unlock(&queue->lock);
    return job;
}

void job_queue_stop(job_queue *queue)
{
    pthread_mutex_lock(&queue->lock);
    queue->stopping = true;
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
