// SPDX-License-Identifier: MIT
#include "driver/key_file.h"

#include <cerrno>
#include <cstdlib>
#include <error.h>
#include <fcntl.h>
#include <unistd.h>

#include "driver/globals.h"
#include "engine/hash_file.h"
#include "lib/i18n.h"
#include "lib/quote.h"

namespace {

// Reads until `size` bytes or the end: the bytes read, or -1 with errno.
// Plain reads, so that no stream buffer holds a copy of the key.
ssize_t read_up_to(int fd, unsigned char *to, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t read_now = read(fd, to + got, size - got);
        if (read_now < 0 && errno == EINTR)
            continue;
        if (read_now < 0)
            return -1;
        if (read_now == 0)
            break;
        got += static_cast<size_t>(read_now);
    }
    return static_cast<ssize_t>(got);
}

// The key's bytes, and whether one more follows them; false with errno
// when a read fails.
bool read_key(int fd, bool *too_long)
{
    ssize_t got = read_up_to(fd, run_key, sizeof run_key);
    if (got < 0)
        return false;
    run_key_len = static_cast<size_t>(got);
    unsigned char beyond;
    ssize_t more = run_key_len == sizeof run_key ? read_up_to(fd, &beyond, 1) : 0;
    *too_long = more > 0;
    return more >= 0;
}

}  // namespace

// Standard input is read by its descriptor, as nothing has read it yet
// through its stream: a later "-" then reads on from its end.
void read_key_file(const char *name)
{
    bool is_stdin = is_stdin_name(name);
    int fd = is_stdin ? STDIN_FILENO : open(name, O_RDONLY | O_NOCTTY);
    if (fd < 0)
        error(EXIT_FAILURE, errno, "%s", quote_name(name));
    stdin_used |= is_stdin;
    bool too_long = false;
    bool read_ok = read_key(fd, &too_long);
    if (!read_ok || (!is_stdin && close(fd) != 0))
        error(EXIT_FAILURE, errno, "%s", quote_name(name));
    if (run_key_len == 0)
        error(EXIT_FAILURE, 0, _("the key file %s is empty"), quote_name(name));
    if (too_long)
        error(EXIT_FAILURE, 0, _("the key file %s holds more than %d bytes"), quote_name(name),
              static_cast<int>(run_key_max_bytes));
}
