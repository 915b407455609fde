// SPDX-License-Identifier: MIT
#include "parallel/worker_limits.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/descriptor_table.h"

namespace {

// Descriptors kept free for the calling thread, beyond those open now: a
// list, a file hashed there, and what the C library and a sanitizer runtime
// may open.
constexpr rlim_t descriptors_kept = 16;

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

// Descriptors left under the limit beyond those open and those kept, or
// RLIM_INFINITY.
rlim_t descriptors_left(rlim_t reserved)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return RLIM_INFINITY;
    rlim_t taken = descriptors_open() + descriptors_kept + reserved;
    return limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
}

// A table of a worker's own holds 0, 1 and 2, what it copies and keeps
// there, and its files: all or none of the workers fit.
unsigned workers_within_own_tables(unsigned workers, unsigned each)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return workers;
    return limit.rlim_cur >= 3 + own_table_descriptors + each ? workers : 0;
}

unsigned workers_within_descriptor_limit(unsigned workers, unsigned each, unsigned reserved)
{
    if (each == 0)
        return workers;
    rlim_t left = descriptors_left(reserved);
    if (left == RLIM_INFINITY)
        return workers;
    return static_cast<unsigned>(std::min<rlim_t>(workers, left / each));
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

// The workers take at most half of what is left.
unsigned workers_within_address_limit(unsigned workers, size_t each)
{
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return workers;
    rlim_t used = address_space_used(limit.rlim_cur);
    if (used >= limit.rlim_cur)
        return 0;
    return static_cast<unsigned>(std::min<rlim_t>(workers, (limit.rlim_cur - used) / 2 / each));
}

}  // namespace

unsigned workers_within_limits(unsigned workers, unsigned descriptors_each, size_t bytes_each,
                               unsigned descriptors_reserved, bool own_tables)
{
    unsigned within = own_tables ? workers_within_own_tables(workers, descriptors_each)
                                 : workers_within_descriptor_limit(workers, descriptors_each,
                                                                   descriptors_reserved);
    return workers_within_address_limit(within, bytes_each);
}

unsigned descriptors_to_spare(unsigned wanted)
{
    rlim_t left = descriptors_left(0);
    if (left == RLIM_INFINITY)
        return wanted;
    return static_cast<unsigned>(std::min<rlim_t>(wanted, left / 2));
}
