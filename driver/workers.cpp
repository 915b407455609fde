// SPDX-License-Identifier: MIT
#include "driver/workers.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/globals.h"
#include "lib/processors.h"

namespace {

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

}  // namespace

window_workers plan_file_workers(unsigned jobs)
{
    // One job asks nothing of the system: the run is the one-at-a-time run.
    if (jobs == 1)
        return {};
    // Threads without a processor each would only take turns on one.
    unsigned processors = std::min(processors_allowed(), max_jobs);
    own_files own;
    if (processors == 1 || !find_own_files(&own))
        return {};
    // Lines go out in blocks, and whatever is ready before any wait. On a
    // terminal each line goes out as it comes. Lines ended by NUL stay
    // buffered as one job buffers them, so that the run's own output file
    // holds at its turn what it holds with one job.
    bool flush_before_waits = !stdout_is_terminal && line_end == '\n';
    return {(jobs == 0 ? processors : jobs) - 1, processors, true, jobs == 0, own,
            flush_before_waits};
}
