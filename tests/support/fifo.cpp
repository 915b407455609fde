// SPDX-License-Identifier: MIT
#include "support/fifo.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Polls with short sleeps until a deadline on the steady clock: for a reader to open a FIFO, or
// for a process to let go of a path. A FIFO is written in one chain, opening, writing and closing,
// whose success needs all three steps to succeed.
std::chrono::steady_clock::time_point after(double seconds)
{
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

// Whether one of the process's descriptors is open on `path`.
bool holds(pid_t pid, const std::string &path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    // A process that has ended has no such directory and so counts as holding nothing.
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const dirent *entry = readdir(dir)) {
        char target[PATH_MAX];
        // readlink adds no terminating null, so the string is built from the length. It fails on
        // "." and "..", which then match nothing.
        ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target);
        found = found || (length > 0 && std::string(target, static_cast<size_t>(length)) == path);
    }
    closedir(dir);
    return found;
}

}  // namespace

int open_fifo_once_read(const std::string &fifo, double seconds)
{
    auto give_up = after(seconds);
    for (;;) {
        // Without a reader, a non-blocking open for writing fails at once.
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Back to blocking mode: otherwise a full pipe would fail the write in write_all
            // instead of making it wait.
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        // Checked after the attempt, so that even with zero seconds the FIFO is tried once.
        if (std::chrono::steady_clock::now() > give_up)
            return -1;
        std::this_thread::sleep_for(2ms);
    }
}

size_t pipe_capacity()
{
    int ends[2];
    if (pipe(ends) != 0)
        return 0;
    int capacity = fcntl(ends[0], F_GETPIPE_SZ);
    close(ends[0]);
    close(ends[1]);
    return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

bool write_all(int fd, const std::string &bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool write_fifo(const std::string &fifo, const std::string &bytes, double seconds)
{
    int fd = open_fifo_once_read(fifo, seconds);
    if (fd < 0)
        return false;
    bool written = write_all(fd, bytes);
    // The close comes first in the condition, so it happens after a failed write too.
    return close(fd) == 0 && written;
}

bool await_closed_by(pid_t pid, const std::string &path, double seconds)
{
    auto give_up = after(seconds);
    while (holds(pid, path)) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
