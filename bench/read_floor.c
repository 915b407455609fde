// SPDX-License-Identifier: MIT
// The floor that parallel.py and trees.py time gravik against: the files
// named split into N runs of consecutive names, each read by a forked
// process of its own (a descriptor table of its own, so no lock shared with
// the others) that opens each file, reads it to its end in 32 KiB reads, as
// gravik reads, and closes it. No hashing and no output.
//
// With --as-read-ahead, each file takes the calls gravik makes for a named
// file it reads ahead of its turn: stat before the open (so that nothing
// but a regular file is opened), fstat after it (the same file?), and the
// reads to the size fstat gave, without the read of nothing after it.
//
//     read_floor [--as-read-ahead] N FILE...
//     read_floor [--as-read-ahead] N --files0-from=LIST    (names ended by NUL, "-" for stdin)
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

enum { piece_bytes = 32768 };

static int as_read_ahead;

static int read_file(const char *name, char *buffer)
{
    struct stat named, opened;
    if (as_read_ahead && (stat(name, &named) != 0 || !S_ISREG(named.st_mode))) {
        perror(name);
        return 1;
    }
    int fd = open(name, O_RDONLY | O_CLOEXEC | (as_read_ahead ? O_NONBLOCK | O_NOCTTY : 0));
    if (fd < 0 || (as_read_ahead && fstat(fd, &opened) != 0)) {
        perror(name);
        if (fd >= 0)
            close(fd);
        return 1;
    }
    off_t left = as_read_ahead ? opened.st_size : -1;  // -1: to a read of nothing
    ssize_t got = 0;
    while (left != 0 && (got = read(fd, buffer, piece_bytes)) > 0)
        if (left > 0)
            left = got < left ? left - got : 0;
    int failed = got < 0;
    if (failed)
        perror(name);
    close(fd);
    return failed;
}

static int read_files(char **names, size_t count)
{
    static char buffer[piece_bytes];
    int status = 0;
    for (size_t i = 0; i < count; i++)
        status |= read_file(names[i], buffer);
    return status;
}

// The names of a NUL-ended list, whole, in memory that lives to the end.
static char **read_name_list(const char *path, size_t *count)
{
    FILE *list = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (list == NULL) {
        perror(path);
        exit(2);
    }
    char *text = NULL;
    size_t length = 0, capacity = 0;
    for (;;) {
        if (length == capacity) {
            capacity = capacity ? 2 * capacity : 1 << 20;
            text = realloc(text, capacity + 1);
            if (text == NULL)
                exit(2);
        }
        size_t got = fread(text + length, 1, capacity - length, list);
        if (got == 0)
            break;
        length += got;
    }
    text[length] = '\0';
    size_t n = 0;
    for (size_t i = 0; i < length; i++)
        n += text[i] == '\0';
    char **names = malloc((n + 1) * sizeof *names);
    if (names == NULL)
        exit(2);
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
        names[i] = text + at;
        at += strlen(text + at) + 1;
    }
    *count = n;
    return names;
}

int main(int argc, char **argv)
{
    const char *list_option = "--files0-from=";
    if (argc > 1 && strcmp(argv[1], "--as-read-ahead") == 0) {
        as_read_ahead = 1;
        argv++;
        argc--;
    }
    long processes = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
    if (processes < 1) {
        fprintf(stderr, "usage: read_floor [--as-read-ahead] N FILE... | "
                        "read_floor [--as-read-ahead] N --files0-from=LIST\n");
        return 2;
    }
    char **names = argv + 2;
    size_t count = (size_t)(argc - 2);
    if (argc == 3 && strncmp(argv[2], list_option, strlen(list_option)) == 0)
        names = read_name_list(argv[2] + strlen(list_option), &count);
    size_t share = (count + (size_t)processes - 1) / (size_t)processes;
    for (long p = 0; p < processes; p++) {
        size_t first = (size_t)p * share;
        if (first >= count)
            break;
        pid_t child = fork();
        if (child < 0) {
            perror("fork");
            return 2;
        }
        if (child == 0)
            _exit(read_files(names + first, count - first < share ? count - first : share));
    }
    int status = 0, child_status;
    pid_t ended;
    while ((ended = wait(&child_status)) > 0 || errno == EINTR)
        if (ended > 0 && (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0))
            status = 1;
    return status;
}
