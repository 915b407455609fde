// SPDX-License-Identifier: MIT
#include "lib/output_blocks.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/globals.h"

namespace {

bool in_blocks;

// Into a pipe or a socket a block of at most PIPE_BUF bytes goes whole or
// not at all: a run killed while a slow reader holds it in a write leaves
// whole lines there too.
size_t block_bytes(size_t most)
{
    struct stat out;
    bool pipe = fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
    return pipe ? PIPE_BUF : most;
}

}  // namespace

void output_choose_blocks(bool with_workers)
{
    in_blocks = with_workers && !stdout_is_terminal && line_end == '\n';
    if (!in_blocks)
        return;
    static char block[1 << 16];
    setvbuf(stdout, block, _IOFBF, block_bytes(sizeof block));
}

bool output_holds_lines()
{
    return in_blocks && __fpending(stdout) != 0;
}

void output_make_room(size_t bytes)
{
    size_t pending = __fpending(stdout);
    if (pending != 0 && pending + bytes > __fbufsize(stdout))
        output_flush();
}

void output_before_wait()
{
    if (in_blocks)
        output_flush();
}

int output_flush()
{
    struct stat file;
    if (__fpending(stdout) == 0 || fstat(fileno(stdout), &file) != 0 || !S_ISREG(file.st_mode))
        return fflush_unlocked(stdout);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    int result = fflush_unlocked(stdout);
    int saved = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return result;
}
