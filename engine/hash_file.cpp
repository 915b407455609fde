// SPDX-License-Identifier: MIT
#include "engine/hash_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/globals.h"
#include "engine/blake2b.h"
#include "engine/descriptor_table.h"
#include "engine/stream.h"
#include "lib/progress.h"
#include "lib/quote.h"

namespace {

// One read, as fread or read makes it; *failed on a read error, with errno.
size_t read_once(const byte_source &source, unsigned char *to, size_t size, bool *failed)
{
    if (source.stream != nullptr) {
        size_t got = fread(to, 1, size, source.stream);
        *failed = got == 0 && ferror(source.stream);
        return got;
    }
    ssize_t got = read(source.fd, to, size);
    *failed = got < 0;
    return got < 0 ? 0 : static_cast<size_t>(got);
}

// A file that fills a whole first piece is read on to its end in order,
// as the kernel is then told; one read in a single piece gains nothing by
// the advice, and many small files would pay a system call each for it. A
// descriptor that takes no advice, such as a pipe, is left as it is.
void advise_after_first_piece(const byte_source &source)
{
    if (source.offset == hash_read_buffer_bytes)
        posix_fadvise(source.stream != nullptr ? fileno(source.stream) : source.fd, 0, 0,
                      POSIX_FADV_SEQUENTIAL);
}

}  // namespace

bool is_stdin_name(const char *name)
{
    return name[0] == '-' && name[1] == '\0';
}

void hash_begin(hash_state *state, size_t digest_len, const hash_key &key)
{
    if (key.len != 0)
        hash_init_keyed(state, digest_len, key.bytes, key.len);
    else
        hash_init(state, digest_len);
}

// Only the thread that hashes the file writes its count, so a relaxed load
// and store suffice; the thread that prints reads it at any time.
void meter_piece(const file_meter &meter, size_t bytes)
{
    if (meter.hashed != nullptr) {
        std::atomic_ref<uint64_t> hashed(*meter.hashed);
        hashed.store(hashed.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    }
    if (meter.draws)
        progress_show();
}

// The read loop of every file. Short reads are gathered until the buffer
// is full, so the engine sees whole 32 KiB pieces and one shorter piece at
// the end. The checks run in this order after each read: full buffer, then
// a zero-byte read (error or end), then the end of a stream, then a short
// read that reaches a regular file's size; a buffer that fills exactly at
// the end is hashed and the next read, of zero bytes, ends the loop.
file_piece read_piece(byte_source *source, unsigned char *buffer)
{
    size_t sum = 0;
    for (;;) {
        bool failed;
        size_t got = read_once(*source, buffer + sum, hash_read_buffer_bytes - sum, &failed);
        sum += got;
        source->offset += got;
        if (sum == hash_read_buffer_bytes) {
            advise_after_first_piece(*source);
            return {sum, 0};
        }
        if (got == 0)
            return {sum, failed ? errno : 0};
        if (source->stream != nullptr && feof(source->stream))
            return {sum, 0};
        if (short_read_ends_file(source->offset, source->size))
            return {sum, 0};
    }
}

int hash_rest(byte_source *source, unsigned char *buffer, hash_state *state,
              unsigned char *digest, const file_meter &meter)
{
    for (;;) {
        file_piece piece = read_piece(source, buffer);
        if (piece.failure != 0)
            return piece.failure;
        hash_update(state, buffer, piece.bytes);
        meter_piece(meter, piece.bytes);
        if (piece.bytes < hash_read_buffer_bytes)
            break;
    }
    hash_final(state, digest, state->digest_len);
    return 0;
}

namespace {

// The state holds the key block until the first piece follows it, and the
// last block at the end: it is wiped before its memory serves anything else.
int hash_source(byte_source source, unsigned char *buffer, unsigned char *digest,
                size_t digest_len, const hash_key &key, const file_meter &meter)
{
    hash_state state;
    hash_begin(&state, digest_len, key);
    int failure = hash_rest(&source, buffer, &state, digest, meter);
    wipe_memset(&state, 0, sizeof state);
    return failure;
}

}  // namespace

namespace {

// 0 with the digest of the rest of the source, or -1 with errno set.
int hash_whole(const byte_source &source, unsigned char *digest, size_t digest_len,
               const hash_key &key, const file_meter &meter)
{
    auto *buffer = static_cast<unsigned char *>(malloc(hash_read_buffer_bytes));
    if (buffer == nullptr)
        return -1;
    int failure = hash_source(source, buffer, digest, digest_len, key, meter);
    free(buffer);
    errno = failure;
    return failure != 0 ? -1 : 0;
}

}  // namespace

int hash_stream(FILE *stream, unsigned char *digest, size_t digest_len, const hash_key &key,
                const file_meter &meter)
{
    return hash_whole({.stream = stream, .fd = -1, .size = 0, .offset = 0}, digest, digest_len,
                      key, meter);
}

namespace {

// Whether the stream just opened for `name`, or when it could not be opened
// the file that name names, is standard input.
bool opened_standard_input(const char *name, FILE *stream, const standard_files &refused)
{
    struct stat file;
    int found = stream != nullptr ? fstat(fileno(stream), &file) : stat(name, &file);
    return found == 0 && is_standard_input(file, refused);
}

// The stream of one operand, hashed and closed (standard input is left open
// with its indicators cleared, so a later "-" reads on from where it
// stands).
hash_result hash_operand(const char *name, const standard_files *refused,
                         unsigned char *digest, size_t digest_len, const hash_key &key,
                         const file_meter &meter)
{
    bool is_stdin = is_stdin_name(name);
    FILE *stream;
    if (is_stdin) {
        stdin_used = true;
        stream = stdin;
    } else {
        stream = open_input_stream(name, "r");
        // Not one byte of it is read: it holds the names or the list.
        if (refused != nullptr && opened_standard_input(name, stream, *refused)) {
            if (stream != nullptr)
                close_stream_synced(stream);
            return {.failure = 0, .at_open = true, .passed_over = false, .standard_input = true};
        }
        if (stream == nullptr)
            return {
                .failure = errno, .at_open = true, .passed_over = false, .standard_input = false};
        // The 32 KiB reads land in our own buffer; the stream's buffer would
        // only add a stat and an allocation for every file.
        setvbuf(stream, nullptr, _IONBF, 0);
    }

    int failure = hash_stream(stream, digest, digest_len, key, meter) != 0 ? errno : 0;
    if (is_stdin)
        clearerr_unlocked(stream);
    else if (close_stream_synced(stream) != 0 && failure == 0)
        failure = errno;
    return {.failure = failure, .at_open = false, .passed_over = false, .standard_input = false};
}

// The listed file, opened without following a symbolic link and without
// waiting (for a FIFO put in its place), and looked at: -1 when it cannot
// be opened, or with *passed_over when it is no longer a regular file.
int open_listed(const listed_file &listed, struct stat *opened, bool *passed_over)
{
    *passed_over = false;
    int dir = directory_fd_here(*listed.directory);
    int fd = dir < 0 ? -1
                     : openat(dir, listed.entry, O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *passed_over = errno == ELOOP;
        return -1;
    }
    if (fstat(fd, opened) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(opened->st_mode)) {
        close(fd);
        *passed_over = true;
        return -1;
    }
    return fd;
}

hash_result hash_listed(const listed_file &listed, unsigned char *digest, size_t digest_len,
                        const hash_key &key, const file_meter &meter)
{
    struct stat opened;
    bool passed_over;
    int fd = open_listed(listed, &opened, &passed_over);
    if (fd < 0)
        return {passed_over ? 0 : errno, true, passed_over, false};
    int failure = hash_whole(regular_file_source(fd, opened.st_size), digest, digest_len, key,
                             meter) != 0
                      ? errno
                      : 0;
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    return {.failure = failure, .at_open = false, .passed_over = false, .standard_input = false};
}

}  // namespace

hash_result hash_file_at_turn(file_job *job, const standard_files *refused, bool draws)
{
    file_meter meter{job->hashed, draws};
    if (job->listed.directory != nullptr)
        return hash_listed(job->listed, job->digest, job->digest_len, job->key, meter);
    return hash_operand(job->name, refused, job->digest, job->digest_len, job->key, meter);
}

namespace {

// Directories are opened by the thread that prints and by the one that
// lists ahead of a walk.
std::atomic<uint64_t> directories_opened{0};

}  // namespace

open_directory *new_open_directory(int fd)
{
    auto *dir = static_cast<open_directory *>(malloc(sizeof(open_directory)));
    if (dir != nullptr)
        *dir = {.fd = fd, .users = 1, .left = false, .serial = ++directories_opened};
    return dir;
}

bool release_directory(open_directory *dir)
{
    if (--dir->users > 0)
        return false;
    bool left = dir->left;
    close(dir->fd);
    free(dir);
    return left;
}

bool settle_hash_result(const char *name, const hash_result &result, bool *missing)
{
    *missing = false;
    if (result.failure == 0)
        return true;
    if (result.at_open && result.failure == ENOENT && opt_ignore_missing) {
        *missing = true;
        return true;
    }
    error(0, result.failure, "%s", quote_name(name));
    return false;
}

bool hash_named_file(const char *name, unsigned char *digest, bool *missing)
{
    return settle_hash_result(name,
                              hash_operand(name, nullptr, digest, digest_bits / 8, {nullptr, 0},
                                           {nullptr, false}),
                              missing);
}

namespace {

// The name is looked at before the open, so that nothing else is opened
// ahead of its turn: opening a FIFO, a terminal or a device can wait, take
// input or have effects of its own. What was opened is looked at again, in
// case the name changed in between; O_NONBLOCK keeps such an open from
// waiting.
byte_source open_named_ahead(const char *name, const file_set &left_alone)
{
    struct stat named;
    if (stat(name, &named) != 0 || !S_ISREG(named.st_mode) || in_file_set(named, left_alone))
        return regular_file_source(-1, 0);
    int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return regular_file_source(-1, 0);
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        close(fd);
        return regular_file_source(-1, 0);
    }
    return regular_file_source(fd, opened.st_size);
}

// A listed file is opened as at its turn: what it is now is what its turn
// would find, so anything but a regular file is passed over here.
byte_source open_listed_ahead(const listed_file &listed, const file_set &left_alone,
                              bool *passed_over)
{
    struct stat opened;
    int fd = open_listed(listed, &opened, passed_over);
    if (fd >= 0 && in_file_set(opened, left_alone)) {
        close(fd);
        fd = -1;
    }
    return regular_file_source(fd, fd >= 0 ? opened.st_size : 0);
}

}  // namespace

byte_source open_ahead(const file_job &job, bool *passed_over)
{
    *passed_over = false;
    if (job.listed.directory != nullptr)
        return open_listed_ahead(job.listed, job.left_alone, passed_over);
    return open_named_ahead(job.name, job.left_alone);
}

bool hash_file_ahead(file_job *job, unsigned char *buffer, bool draws)
{
    bool passed_over;
    byte_source source = open_ahead(*job, &passed_over);
    return hash_opened_ahead(job, source, passed_over, buffer, draws);
}

bool hash_opened_ahead(file_job *job, byte_source source, bool passed_over, unsigned char *buffer,
                       bool draws)
{
    hash_result &result = job->result;
    if (source.fd < 0) {
        result = {.failure = 0, .at_open = true, .passed_over = true, .standard_input = false};
        return passed_over;
    }
    result = {hash_source(source, buffer, job->digest, job->digest_len, job->key,
                          {job->hashed, draws}),
              false, false, false};
    if (close(source.fd) != 0 && result.failure == 0)
        result.failure = errno;
    // Regular files read without waiting, O_NONBLOCK or not; one that would
    // have its reader wait (a few in /proc and the like do) is read at its
    // turn, as the one-at-a-time run reads it.
    return result.failure != EAGAIN;
}
