// SPDX-License-Identifier: MIT
#include "parallel/processors.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The start of a small file, NUL-terminated; false when it cannot be read.
bool read_start(const char *path, char *text, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got = read(fd, text, size - 1);
    close(fd);
    if (got < 0)
        return false;
    text[got] = '\0';
    return true;
}

// The cgroup v2 path in a /proc/self/cgroup text (the line "0::PATH"),
// without a slash at its end; false when there is none or it is too long.
bool unified_path(const char *text, char *path, size_t size)
{
    for (const char *line = text; *line != '\0';) {
        const char *end = strchrnul(line, '\n');
        if (strncmp(line, "0::", 3) == 0) {
            size_t length = static_cast<size_t>(end - line) - 3;
            if (length >= size)
                return false;
            memcpy(path, line + 3, length);
            while (length > 0 && path[length - 1] == '/')
                length--;
            path[length] = '\0';
            return true;
        }
        line = *end == '\n' ? end + 1 : end;
    }
    return false;
}

// A cpu.max text: "QUOTA PERIOD", or "max PERIOD" for no quota (0).
unsigned quota_processors(const char *text)
{
    char *end;
    uintmax_t quota = strtoumax(text, &end, 10);
    if (end == text || *end != ' ')
        return 0;
    const char *period_text = end + 1;
    uintmax_t period = strtoumax(period_text, &end, 10);
    if (end == period_text || period == 0)
        return 0;
    uintmax_t count = quota / period + (quota % period != 0);
    return static_cast<unsigned>(std::clamp<uintmax_t>(count, 1, UINT_MAX));
}

}  // namespace

unsigned cpu_quota_processors(const char *cgroup_root, const char *own_cgroup)
{
    char text[4096];
    char path[PATH_MAX];
    if (!read_start(own_cgroup, text, sizeof text) || !unified_path(text, path, sizeof path))
        return 0;
    // A quota on any cgroup above this one bounds this one too.
    unsigned tightest = 0;
    for (;;) {
        char file[PATH_MAX];
        int length = snprintf(file, sizeof file, "%s%s/cpu.max", cgroup_root, path);
        if (length > 0 && static_cast<size_t>(length) < sizeof file &&
            read_start(file, text, sizeof text)) {
            unsigned allowed = quota_processors(text);
            if (allowed != 0 && (tightest == 0 || allowed < tightest))
                tightest = allowed;
        }
        char *slash = strrchr(path, '/');
        if (slash == nullptr)
            return tightest;
        *slash = '\0';
    }
}

unsigned processors_allowed()
{
    cpu_set_t set;
    long count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                             : sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<unsigned>(std::max<long>(count, 1));
}

unsigned processors_available()
{
    unsigned quota = cpu_quota_processors("/sys/fs/cgroup", "/proc/self/cgroup");
    unsigned allowed = processors_allowed();
    return quota != 0 ? std::min(allowed, quota) : allowed;
}
