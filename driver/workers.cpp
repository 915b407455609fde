// SPDX-License-Identifier: MIT
#include "driver/workers.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/globals.h"
#include "engine/hash_ahead.h"
#include "lib/job_queue.h"

namespace {

// Descriptors kept free for this thread, beyond those open at start-up: a
// list, a file hashed here, and what the C library and a sanitizer runtime
// may open.
constexpr rlim_t descriptors_kept = 16;

// Files in flight per worker: enough that a worker finds its next file
// waiting while the printing thread catches up, yet a bounded number.
constexpr unsigned jobs_in_flight_per_worker = 2;

// The regular files among standard input, output and error, which workers
// leave to this thread; false when one of the three is closed, since a file
// a worker opened on it could be taken for it by this thread meanwhile.
bool find_own_files(own_files *own)
{
    *own = {};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        struct stat file;
        if (fstat(fd, &file) != 0)
            return false;
        if (S_ISREG(file.st_mode))
            own->files[own->count++] = {file.st_dev, file.st_ino};
    }
    return true;
}

// Descriptors open now, those inherited included; the standard three when
// the system does not tell.
rlim_t descriptors_open()
{
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return 3;
    rlim_t count = 0;
    while (const dirent *entry = readdir(fds))
        if (entry->d_name[0] != '.')
            count++;
    closedir(fds);
    return count - 1;  // the directory's own
}

// Each worker holds one descriptor at a time, and this thread keeps enough
// for itself that no file fails to open for want of one where hashing one
// at a time would open it.
unsigned workers_within_descriptor_limit(unsigned jobs)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return jobs;
    rlim_t taken = descriptors_open() + descriptors_kept;
    if (limit.rlim_cur <= taken + 1)
        return 1;
    return static_cast<unsigned>(std::min<rlim_t>(jobs, limit.rlim_cur - taken));
}

// Address space taken now, in bytes; the limit itself when the system does
// not tell.
rlim_t address_space_used(rlim_t limit)
{
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return limit;
    char text[128];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return limit;
    text[got] = '\0';
    return strtoull(text, nullptr, 10) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Under a limit on the address space, the workers' stacks and buffers take
// at most half of what is left, so that this thread can still do whatever
// hashing one file at a time would.
unsigned workers_within_address_limit(unsigned jobs)
{
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return jobs;
    rlim_t used = address_space_used(limit.rlim_cur);
    if (used >= limit.rlim_cur)
        return 0;
    rlim_t each = job_queue_worker_bytes(file_job_scratch_bytes);
    return static_cast<unsigned>(std::min<rlim_t>(jobs, (limit.rlim_cur - used) / 2 / each));
}

}  // namespace

unsigned processors_available()
{
    cpu_set_t set;
    long count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                             : sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<unsigned>(std::clamp<long>(count, 1, max_jobs));
}

void start_file_workers(unsigned jobs)
{
    // One job asks nothing of the system: the run is the one-at-a-time run.
    if (jobs <= 1)
        return;
    unsigned workers = workers_within_address_limit(workers_within_descriptor_limit(jobs));
    own_files own;
    if (workers <= 1 || !find_own_files(&own))
        return;
    file_workers = {job_queue_start(workers, jobs_in_flight_per_worker * workers, run_file_job,
                                    file_job_scratch_bytes),
                    own};
}

void stop_file_workers()
{
    if (file_workers.queue != nullptr)
        job_queue_stop(file_workers.queue);
    file_workers = {};
}
