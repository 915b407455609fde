// SPDX-License-Identifier: MIT
#include "engine/stream.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "engine/stdio_internals.h"

FILE *open_input_stream(const char *name, const char *mode)
{
    FILE *stream = fopen(name, mode);
    if (stream == nullptr)
        return nullptr;
    int fd = fileno(stream);
    if (fd > STDERR_FILENO)
        return stream;

    // A standard descriptor was closed at start-up; a file left on it would
    // be mistaken for standard input, output or error later.
    int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    if (moved < 0) {
        int saved = errno;
        close_stream_synced(stream);
        errno = saved;
        return nullptr;
    }
    if (close_stream_synced(stream) != 0) {
        int saved = errno;
        close(moved);
        errno = saved;
        return nullptr;
    }
    FILE *moved_stream = fdopen(moved, mode);
    if (moved_stream == nullptr) {
        int saved = errno;
        close(moved);
        errno = saved;
    }
    return moved_stream;
}

namespace {

// Flushing an unseekable reading stream would only fail. A reading stream
// with nothing buffered is already in step with its descriptor, so there is
// nothing to flush and no need to ask the kernel whether it can seek: that
// saves a system call for every file hashed to its end.
bool needs_flush(FILE *stream, int fd)
{
    if (!__freading(stream))
        return true;
    return !holds_no_buffered_data(stream) && lseek(fd, 0, SEEK_CUR) != -1;
}

}  // namespace

int close_stream_synced(FILE *stream)
{
    int fd = fileno(stream);
    if (fd < 0)
        return fclose(stream);

    int flush_errno = 0;
    if (needs_flush(stream, fd) && flush_stream(stream) != 0)
        flush_errno = errno;
    int result = fclose(stream);
    if (flush_errno != 0) {
        errno = flush_errno;
        return EOF;
    }
    return result;
}

bool stream_would_wait(FILE *stream)
{
    if (!holds_no_buffered_data(stream))
        return false;
    pollfd ready = {fileno(stream), POLLIN, 0};
    return poll(&ready, 1, 0) == 0;
}
