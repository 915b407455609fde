// SPDX-License-Identifier: MIT
#include "driver/workers.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/globals.h"
#include "lib/job_queue.h"
#include "lib/processors.h"

namespace {

// Descriptors kept free for this thread, beyond those open at start-up: a
// list, a file hashed here, and what the C library and a sanitizer runtime
// may open.
constexpr rlim_t descriptors_kept = 16;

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

// This thread keeps enough descriptors for itself that no file fails to
// open for want of one where hashing one at a time would open it.
unsigned workers_within_descriptor_limit(unsigned workers)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return workers;
    rlim_t taken = descriptors_open() + descriptors_kept;
    if (limit.rlim_cur <= taken)
        return 0;
    return static_cast<unsigned>(
        std::min<rlim_t>(workers, (limit.rlim_cur - taken) / file_worker_descriptors));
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
unsigned workers_within_address_limit(unsigned workers)
{
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return workers;
    rlim_t used = address_space_used(limit.rlim_cur);
    if (used >= limit.rlim_cur)
        return 0;
    rlim_t each = job_queue_worker_bytes(file_worker_scratch_bytes);
    return static_cast<unsigned>(std::min<rlim_t>(workers, (limit.rlim_cur - used) / 2 / each));
}

}  // namespace

window_workers plan_file_workers(unsigned jobs)
{
    // One job asks nothing of the system: the run is the one-at-a-time run.
    if (jobs == 1)
        return {};
    unsigned processors = std::min(processors_available(), max_jobs);
    if (jobs == 0)
        jobs = processors;
    unsigned workers = workers_within_address_limit(workers_within_descriptor_limit(jobs - 1));
    own_files own;
    if (workers == 0 || !find_own_files(&own))
        return {};
    // Lines go out in blocks, and whatever is ready before any wait. On a
    // terminal each line goes out as it comes. Lines ended by NUL stay
    // buffered as one job buffers them, so that the run's own output file
    // holds at its turn what it holds with one job.
    bool flush_before_waits = !stdout_is_terminal && line_end == '\n';
    return {workers, processors, own, flush_before_waits};
}
