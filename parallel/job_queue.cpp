// SPDX-License-Identifier: MIT
#include "parallel/job_queue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "engine/descriptor_table.h"
#include "lib/clock.h"
#include "lib/xalloc.h"

namespace {

// Workers need little stack: the read buffers are their scratch memory and
// the hash states are small. Hashing on a worker takes under 6 KiB of its
// stack in an optimised build, the thread's descriptor and TLS included
// (8.5 KiB when the first calls still go through lazy binding), and under
// 27 KiB in an unoptimised one with AddressSanitizer; several files in
// lanes about 6.5 KiB more. 64 KiB leaves room
// for a signal frame besides, and keeps a thousand workers within a small
// limit on the address space.
constexpr size_t worker_stack_bytes = 64 * 1024;

// How long a thread looks for work, or for the oldest job, before it goes
// to sleep: a few tens of microseconds, about what hashing a small file
// takes. Small files come and go faster than a thread can be put to sleep
// and woken again, so without it the run spends its time in the kernel.
// A thread only looks while it has a processor to itself; otherwise it
// would take the processor from one with work, and it sleeps at once.
constexpr int spins_before_sleeping = 1024;

// How long the submitter waits for the oldest job, held loose, before it
// takes the job back and runs it itself: longer than a worker in good
// health takes for a batch of small files in lanes, far shorter than the
// milliseconds for which another program may keep it off its processor.
constexpr uint64_t stall_ns = 50'000;

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A cache line each: the submitter watches the oldest job's, and the
// claimers of the jobs beside it would otherwise pay for every look.
struct alignas(64) queued_job {
    size_t job;  // the submitter's own number for it
    std::atomic<bool> done;
    // Who may touch the job's record: its ticket times four plus a hold,
    // so that a claimer that looks late at a place the ring has given to
    // a later job finds it is no longer its own.
    std::atomic<uint64_t> hold;
};

enum class hold : uint64_t {
    pinned,      // its claimer, if any, may work on its record
    loose,       // its claimer works on copies: the submitter may take it back
    taken_back,  // the submitter runs it: its claimer lets it go
};

uint64_t hold_word(uint64_t ticket, hold state)
{
    return ticket * 4 + static_cast<uint64_t>(state);
}

}  // namespace

// A ring of the jobs between submission and taking back. Counters only grow;
// a job's place in the ring is its number modulo the capacity. The queue is
// never freed while a worker may still touch it, and it is plain heap memory,
// so a process that exits mid-run (a fatal error) tears down nothing a
// worker uses.
//
// The counters and flags are atomic so that busy threads pass work without
// the lock; the lock and the two conditions only serve threads that sleep
// and the threads that wake them. A sleeper announces itself
// (awake_workers, submitter_asleep) before it looks a last time, and the
// other side looks at the announcement after publishing, so one of the two
// always sees the other.
struct job_queue {
    job_function run;
    void *owner;
    queue_shape shape;
    queued_job *ring;
    std::atomic<uint64_t> taken;      // jobs taken back (written by the submitter)
    std::atomic<uint64_t> claimed;    // jobs some thread has claimed
    std::atomic<uint64_t> submitted;  // jobs handed over (written by the submitter)
    std::atomic<uint64_t> held;       // jobs claimed to run, not as the oldest, and not yet done
    // Workers started and not asleep, and those being woken or started:
    // counted by whoever wakes or starts them, so that the next look at the
    // work to be done sees them.
    std::atomic<unsigned> awake_workers;
    std::atomic<bool> submitter_asleep;
    std::atomic<unsigned> beside;  // threads of other queues that run now
    std::atomic<unsigned> started;     // threads started
    std::atomic<unsigned> startable;   // threads that may be started; 0 until allowed
    std::atomic<unsigned> processors;  // threads that run at once at most, once allowed
    std::atomic<bool> stopping;
    // The processor the submitter was on when it last woke or started a
    // worker, or -1, for a worker to leave it.
    std::atomic<int> submitter_cpu;
    // The submitter's own:
    bool allowed;  // workers may start
    uint64_t sleep_limit_ns;  // 0: none
    uint64_t waited_for;      // the oldest job this thread waits for, plus one; 0: none
    uint64_t wait_began_ns;
    // A job has been taken back, and no job has come back from a worker
    // since: the jobs after it are likely in the same stalled hands, so
    // the wait for them goes on from the same start.
    bool stalled;
    pthread_attr_t attributes;
    cpu_set_t processors_allowed;  // the process's mask when the queue was made
    bool mask_known;
    pthread_mutex_t lock;
    pthread_cond_t woken;        // sleeping workers wait to be woken
    pthread_cond_t oldest_done;  // the submitter waits for the oldest job
    // Under the lock:
    unsigned sleeping;  // workers asleep
    unsigned wakeups;   // of them, those told to wake
    bool starting;      // a thread is being started: one at a time
    pthread_t *threads;
};

namespace {

queued_job &slot(job_queue *queue, uint64_t number)
{
    return queue->ring[number % queue->shape.capacity];
}

uint64_t unclaimed(const job_queue *queue)
{
    return queue->submitted.load() - queue->claimed.load();
}

// The oldest unclaimed job, now the caller's, or none.
claimed_job claim_next(job_queue *queue)
{
    uint64_t next = queue->claimed.load();
    while (next < queue->submitted.load())
        if (queue->claimed.compare_exchange_weak(next, next + 1))
            return {slot(queue, next).job, next};
    return {no_job, 0};
}

unsigned threads_running(const job_queue *queue)
{
    return queue->awake_workers.load() + (queue->submitter_asleep.load() ? 0 : 1) +
           queue->beside.load();
}

// Whether a thread that waits may look for work on a processor of its own.
bool may_spin(const job_queue *queue)
{
    return threads_running(queue) <= queue->processors.load();
}

// The jobs that the awake workers will still take: each holds up to
// jobs_per_worker.
uint64_t room_in_workers(const job_queue *queue)
{
    uint64_t room = uint64_t{queue->awake_workers.load()} * queue->shape.jobs_per_worker;
    uint64_t held = queue->held.load();
    return room > held ? room - held : 0;
}

// Whether more jobs wait than the awake threads will take, the submitter
// the oldest while it is awake, and a processor is left for one more.
bool more_workers_wanted(const job_queue *queue)
{
    if (threads_running(queue) >= queue->processors.load())
        return false;
    bool submitter_takes = queue->shape.submitter_first && !queue->submitter_asleep.load();
    return unclaimed(queue) > room_in_workers(queue) + (submitter_takes ? 1 : 0);
}

// Whether a worker could be woken or started at all.
bool worker_to_add(const job_queue *queue)
{
    unsigned started = queue->started.load();
    return started < queue->startable.load() || queue->awake_workers.load() < started;
}

void *work(void *arg);

// A new thread first runs on its creator's processor, and with few
// processors it often stays there, behind its creator, for most of a short
// run. So it is made to start on another one of the mask, where there is
// one, and takes the whole mask as its first act (begin_on_whole_mask).
void start_away_from_here(job_queue *queue)
{
    if (!queue->mask_known)
        return;
    cpu_set_t others = queue->processors_allowed;
    int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE)
        CPU_CLR(here, &others);
    const cpu_set_t &start = CPU_COUNT(&others) > 0 ? others : queue->processors_allowed;
    pthread_attr_setaffinity_np(&queue->attributes, sizeof start, &start);
}

void begin_on_whole_mask(const job_queue *queue)
{
    if (queue->mask_known)
        sched_setaffinity(0, sizeof queue->processors_allowed, &queue->processors_allowed);
}

// Starts the worker that add_worker_if_wanted counted; false when the
// thread cannot be had, and none is tried again.
bool start_worker(job_queue *queue)
{
    unsigned number = queue->started.load();
    start_away_from_here(queue);
    // The new thread holds every signal off, so that one sent to the process
    // goes to the thread that prints, which holds them off only while it
    // writes a block of lines: a signal that ends the run never lands in
    // the middle of that write.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool started = pthread_create(&queue->threads[number], &queue->attributes, work, queue) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_mutex_lock(&queue->lock);
    if (started) {
        queue->started.store(number + 1);
    } else {
        queue->awake_workers--;
        queue->startable.store(number);
    }
    queue->starting = false;
    pthread_mutex_unlock(&queue->lock);
    return started;
}

// Wakes a sleeping worker, or starts one (only the submitter does), when
// the work calls for it; false when it does neither. Whatever adds a
// running thread does it under the lock, after looking again, so no more
// run than there are processors. A worker that started a thread would take
// memory from the heap for it (the thread's TLS vector) and so get an arena
// of its own, reserving tens of MiB of address space.
bool add_worker_if_wanted(job_queue *queue, bool may_start)
{
    if (!worker_to_add(queue) || !more_workers_wanted(queue))
        return false;
    pthread_mutex_lock(&queue->lock);
    bool wake = false, start = false;
    if (more_workers_wanted(queue)) {
        wake = queue->sleeping > queue->wakeups;
        start = !wake && may_start && !queue->starting &&
                queue->started.load() < queue->startable.load();
    }
    if (wake) {
        queue->wakeups++;
        pthread_cond_signal(&queue->woken);
    }
    if (wake || start)
        queue->awake_workers++;
    if ((wake || start) && may_start)
        queue->submitter_cpu.store(sched_getcpu());
    queue->starting = queue->starting || start;
    pthread_mutex_unlock(&queue->lock);
    return wake || (start && start_worker(queue));
}

bool work_or_stop_seen(const job_queue *queue)
{
    return unclaimed(queue) > 0 || queue->stopping.load();
}

// Spins a while for work, when there is a processor to spin on.
bool look_for_work(const job_queue *queue)
{
    for (int i = 0; i < spins_before_sleeping && may_spin(queue); i++) {
        if (work_or_stop_seen(queue))
            return true;
        cpu_relax();
    }
    return work_or_stop_seen(queue);
}

// Work that a sleeping worker takes up without being woken: only with a
// processor left for it.
bool work_for_sleeper_seen(const job_queue *queue)
{
    return queue->stopping.load() ||
           (unclaimed(queue) > 0 && threads_running(queue) < queue->processors.load());
}

// Sleeps until woken, or until work or the end is seen; false at the end
// once no job is left.
bool sleep_until_woken(job_queue *queue)
{
    pthread_mutex_lock(&queue->lock);
    queue->sleeping++;
    queue->awake_workers--;
    while (queue->wakeups == 0 && !work_for_sleeper_seen(queue))
        pthread_cond_wait(&queue->woken, &queue->lock);
    // A waker counted this worker awake again; otherwise it counts itself.
    if (queue->wakeups > 0)
        queue->wakeups--;
    else
        queue->awake_workers++;
    queue->sleeping--;
    pthread_mutex_unlock(&queue->lock);
    return unclaimed(queue) > 0 || !queue->stopping.load();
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

// The scheduler puts a thread it wakes beside its waker when the other
// processors are busy, with another program say: a worker woken there
// would take turns with the submitter, whose output every line waits for.
// So a worker that finds itself on the submitter's processor leaves it
// for the others of the process's mask.
void keep_off_submitter(job_queue *queue)
{
    int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || cpu != queue->submitter_cpu.load() || !queue->mask_known)
        return;
    cpu_set_t others = queue->processors_allowed;
    CPU_CLR(cpu, &others);
    if (CPU_COUNT(&others) > 0)
        sched_setaffinity(0, sizeof others, &others);
}

void *work(void *arg)
{
    auto *queue = static_cast<job_queue *>(arg);
    begin_on_whole_mask(queue);
    // A worker without the table it was counted for could take descriptors
    // from the submitter's: it goes without scratch memory.
    bool may_map = !queue->shape.own_descriptors || take_own_descriptor_table();
    void *scratch = nullptr;
    keep_off_submitter(queue);
    for (;;) {
        claimed_job first = job_queue_claim(queue);
        if (first.job != no_job) {
            // Workers wake the others, which keeps the cost off the
            // submitter: it has the output to write.
            add_worker_if_wanted(queue, false);
            if (scratch == nullptr && may_map)
                scratch = map_scratch(queue->shape.scratch_bytes);
            queue->run(queue, first, scratch);
        } else if (queue->stopping.load() ||
                   (!look_for_work(queue) && !sleep_until_woken(queue))) {
            break;
        } else {
            keep_off_submitter(queue);
        }
    }
    if (scratch != nullptr)
        munmap(scratch, queue->shape.scratch_bytes);
    return nullptr;
}

size_t stack_bytes()
{
    return std::max<size_t>(worker_stack_bytes, sysconf(_SC_THREAD_STACK_MIN));
}

// The submitter only ever waits for the oldest job: for it to be done, or
// to be held loose, which it may then take back.
void wake_submitter_for(job_queue *queue, uint64_t ticket)
{
    if (queue->submitter_asleep.load() && ticket == queue->taken.load()) {
        pthread_mutex_lock(&queue->lock);
        pthread_cond_signal(&queue->oldest_done);
        pthread_mutex_unlock(&queue->lock);
    }
}

void mark_done(job_queue *queue, uint64_t ticket)
{
    slot(queue, ticket).done.store(true);
    wake_submitter_for(queue, ticket);
}

// The moment `ns` from now, on the clock the submitter's condition uses.
timespec deadline_in(uint64_t ns)
{
    uint64_t at = clock_now_ns() + ns;
    return {static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
}

bool done_or_loose(const queued_job &job, uint64_t number)
{
    return job.done.load() || job.hold.load() == hold_word(number, hold::loose);
}

// Until the oldest job, number `number`, is done or held loose; false when
// the sleep limit passed first.
bool sleep_until_done(job_queue *queue, const queued_job &oldest, uint64_t number)
{
    timespec deadline = deadline_in(queue->sleep_limit_ns);
    bool timed_out = false;
    pthread_mutex_lock(&queue->lock);
    queue->submitter_asleep.store(true);
    while (!done_or_loose(oldest, number) && !timed_out) {
        if (queue->sleep_limit_ns == 0)
            pthread_cond_wait(&queue->oldest_done, &queue->lock);
        else
            timed_out = pthread_cond_timedwait(&queue->oldest_done, &queue->lock, &deadline) ==
                        ETIMEDOUT;
    }
    queue->submitter_asleep.store(false);
    pthread_mutex_unlock(&queue->lock);
    return done_or_loose(oldest, number);
}

}  // namespace

job_queue *job_queue_create(const queue_shape &shape, job_function run, void *owner)
{
    auto *queue = static_cast<job_queue *>(alloc_or_die(sizeof(job_queue)));
    auto *ring = static_cast<queued_job *>(
        aligned_alloc(alignof(queued_job), shape.capacity * sizeof(queued_job)));
    if (ring == nullptr)
        memory_exhausted();
    for (size_t i = 0; i < shape.capacity; i++)
        new (&ring[i]) queued_job{no_job, false, 0};
    auto *threads = static_cast<pthread_t *>(alloc_or_die(shape.workers * sizeof(pthread_t)));
    new (queue) job_queue{.run = run,
                          .owner = owner,
                          .shape = shape,
                          .ring = ring,
                          .taken = 0,
                          .claimed = 0,
                          .submitted = 0,
                          .held = 0,
                          .awake_workers = 0,
                          .submitter_asleep = false,
                          .beside = 0,
                          .started = 0,
                          .startable = 0,
                          .processors = 0,
                          .stopping = false,
                          .submitter_cpu = -1,
                          .allowed = false,
                          .sleep_limit_ns = 0,
                          .waited_for = 0,
                          .wait_began_ns = 0,
                          .stalled = false,
                          .attributes = {},
                          .processors_allowed = {},
                          .mask_known = false,
                          .lock = {},
                          .woken = {},
                          .oldest_done = {},
                          .sleeping = 0,
                          .wakeups = 0,
                          .starting = false,
                          .threads = threads};
    pthread_attr_init(&queue->attributes);
    pthread_attr_setstacksize(&queue->attributes, stack_bytes());
    // A queue without workers, as lanes on the one thread use, asks nothing.
    queue->mask_known = shape.workers > 0 && sched_getaffinity(0, sizeof queue->processors_allowed,
                                                               &queue->processors_allowed) == 0;
    pthread_mutex_init(&queue->lock, nullptr);
    pthread_cond_init(&queue->woken, nullptr);
    // A sleep limit is kept on the clock that clock_now_ns reads.
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&queue->oldest_done, &monotonic);
    pthread_condattr_destroy(&monotonic);
    return queue;
}

void *job_queue_owner(const job_queue *queue)
{
    return queue->owner;
}

size_t job_queue_worker_bytes(size_t scratch_bytes)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return stack_bytes() + page + (scratch_bytes + page - 1) / page * page;
}

size_t job_queue_capacity(const job_queue *queue)
{
    return queue->shape.capacity;
}

bool job_queue_own_descriptors(const job_queue *queue)
{
    return queue->shape.own_descriptors;
}

size_t job_queue_pending(const job_queue *queue)
{
    return static_cast<size_t>(queue->submitted.load() - queue->taken.load());
}

size_t job_queue_unclaimed(const job_queue *queue)
{
    return static_cast<size_t>(unclaimed(queue));
}

bool job_queue_full(const job_queue *queue)
{
    return job_queue_pending(queue) == queue->shape.capacity;
}

unsigned job_queue_workers_started(const job_queue *queue)
{
    return queue->started.load();
}

unsigned job_queue_processors(const job_queue *queue)
{
    return std::max(queue->processors.load(), 1U);
}

void job_queue_submit(job_queue *queue, size_t job)
{
    uint64_t number = queue->submitted.load();
    queued_job &next = slot(queue, number);
    next.job = job;
    next.done.store(false);
    next.hold.store(hold_word(number, hold::pinned));
    queue->submitted.store(number + 1);
    // The first worker; the next ones are woken by the workers, or started
    // when the oldest job is taken back.
    if (queue->awake_workers.load() == 0)
        add_worker_if_wanted(queue, true);
}

void job_queue_allow_workers(job_queue *queue, const worker_allowance &allowance)
{
    if (queue->allowed)
        return;
    queue->allowed = true;
    queue->processors.store(std::min(allowance.processors, queue->shape.processors));
    queue->startable.store(std::min(allowance.workers, queue->shape.workers));
}

bool job_queue_workers_allowed(const job_queue *queue)
{
    return queue->allowed;
}

claimed_job job_queue_claim(job_queue *queue)
{
    // Counted first, so that no look at the work to be done finds the job
    // neither unclaimed nor held.
    queue->held++;
    claimed_job claimed = claim_next(queue);
    if (claimed.job == no_job)
        queue->held--;
    return claimed;
}

void job_queue_call_workers(job_queue *queue)
{
    while (add_worker_if_wanted(queue, true)) {
    }
}

void job_queue_done(job_queue *queue, uint64_t ticket)
{
    queue->held--;
    mark_done(queue, ticket);
}

bool job_queue_pin(job_queue *queue, uint64_t ticket)
{
    uint64_t loose = hold_word(ticket, hold::loose);
    if (slot(queue, ticket).hold.compare_exchange_strong(loose, hold_word(ticket, hold::pinned)))
        return true;
    queue->held--;
    return false;
}

void job_queue_loosen(job_queue *queue, uint64_t ticket)
{
    slot(queue, ticket).hold.store(hold_word(ticket, hold::loose));
    // A submitter that went to sleep while the job was pinned would
    // otherwise wait for it to be done, however long its claimer is held.
    wake_submitter_for(queue, ticket);
}

namespace {

bool held_loose(job_queue *queue, uint64_t number)
{
    return slot(queue, number).hold.load() == hold_word(number, hold::loose);
}

// Takes the oldest job back from the thread that claimed it, once it has
// been waited for long enough and its claimer does not work on its record.
bool take_back_stalled(job_queue *queue, uint64_t number)
{
    uint64_t now = clock_now_ns();
    if (queue->waited_for != number + 1) {
        queue->waited_for = number + 1;
        if (!queue->stalled)
            queue->wait_began_ns = now;
    }
    uint64_t loose = hold_word(number, hold::loose);
    queue->stalled = now - queue->wait_began_ns >= stall_ns &&
                     slot(queue, number).hold.compare_exchange_strong(
                         loose, hold_word(number, hold::taken_back));
    return queue->stalled;
}

}  // namespace

taken_job job_queue_take(job_queue *queue, bool may_wait)
{
    uint64_t number = queue->taken.load();
    queued_job &oldest = slot(queue, number);
    for (int spins = 0;;) {
        if (oldest.done.load()) {
            queue->taken.store(number + 1);
            queue->stalled = false;
            return {take_step::finished, {oldest.job, number}};
        }
        if (queue->claimed.load() > number && take_back_stalled(queue, number)) {
            queue->taken.store(number + 1);
            return {take_step::unclaimed, {oldest.job, number}};
        }
        // The oldest job goes to a worker started or woken for it, or to
        // this thread when none is wanted.
        if (queue->claimed.load() == number) {
            if (add_worker_if_wanted(queue, true))
                continue;
            uint64_t next = number;
            if (queue->claimed.compare_exchange_strong(next, number + 1)) {
                queue->taken.store(number + 1);
                queue->stalled = false;
                return {take_step::unclaimed, {oldest.job, number}};
            }
        }
        // Jobs that the awake workers will take soon are left to them, and
        // any more to another worker where a processor is left for one:
        // this thread has the output to write.
        if (unclaimed(queue) > room_in_workers(queue) && !add_worker_if_wanted(queue, true)) {
            claimed_job later = job_queue_claim(queue);
            if (later.job != no_job)
                return {take_step::later, later};
        }
        if (spins < spins_before_sleeping && may_spin(queue)) {
            spins++;
            cpu_relax();
            continue;
        }
        if (!may_wait)
            return {take_step::would_wait, {no_job, 0}};
        // A job held loose is taken back before long: no sleep until then.
        if (may_spin(queue) && held_loose(queue, number)) {
            cpu_relax();
            continue;
        }
        if (!sleep_until_done(queue, oldest, number))
            return {take_step::would_wait, {no_job, 0}};
    }
}

void job_queue_count_beside(job_queue *queue, bool running)
{
    if (running)
        queue->beside++;
    else
        queue->beside--;
}

void job_queue_limit_sleep(job_queue *queue, uint64_t ns)
{
    queue->sleep_limit_ns = ns;
}

void job_queue_stop(job_queue *queue)
{
    queue->stopping.store(true);
    pthread_mutex_lock(&queue->lock);
    pthread_cond_broadcast(&queue->woken);
    pthread_mutex_unlock(&queue->lock);
    for (unsigned i = 0; i < queue->started.load(); i++)
        pthread_join(queue->threads[i], nullptr);
    pthread_cond_destroy(&queue->oldest_done);
    pthread_cond_destroy(&queue->woken);
    pthread_mutex_destroy(&queue->lock);
    pthread_attr_destroy(&queue->attributes);
    free(queue->threads);
    free(queue->ring);
    free(queue);
}
