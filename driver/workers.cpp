// SPDX-License-Identifier: MIT
#include "driver/workers.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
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

// A file a worker opened on descriptor 0, 1 or 2 could be taken for
// standard input, output or error by this thread in the meantime.
bool standard_descriptors_open()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (fcntl(fd, F_GETFD) == -1)
            return false;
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
    unsigned workers = workers_within_descriptor_limit(jobs);
    if (workers <= 1 || !standard_descriptors_open())
        return;
    file_workers = job_queue_start(workers, jobs_in_flight_per_worker * workers, run_file_job);
}

void stop_file_workers()
{
    if (file_workers != nullptr)
        job_queue_stop(file_workers);
    file_workers = nullptr;
}
