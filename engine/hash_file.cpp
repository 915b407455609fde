// SPDX-License-Identifier: MIT
#include "engine/hash_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <unistd.h>

#include "driver/globals.h"
#include "engine/blake2b.h"
#include "engine/stream.h"
#include "lib/quote.h"

namespace {

constexpr size_t read_buffer_size = 32768;

// Tells the kernel how the whole file behind the stream will be read; a
// descriptor that takes no advice, such as a pipe, is left as it is.
void advise_stream(FILE *stream, int advice)
{
    if (stream != nullptr)
        posix_fadvise(fileno(stream), 0, 0, advice);
}

}  // namespace

bool is_stdin_name(const char *name)
{
    return name[0] == '-' && name[1] == '\0';
}

// Short reads are gathered until the buffer is full, so the engine sees whole
// 32 KiB pieces and one shorter piece at the end. The checks in the loop run
// in this order after each read: full buffer, then a zero-byte read (error or
// end), then end of file; a buffer that fills exactly at the end is hashed
// and the next read, of zero bytes, ends the loop.
int hash_stream(FILE *stream, unsigned char *digest, size_t digest_len)
{
    auto *buffer = static_cast<unsigned char *>(malloc(read_buffer_size));
    if (buffer == nullptr)
        return -1;
    hash_state state;
    hash_init(&state, digest_len);

    size_t sum = 0;
    for (;;) {
        size_t got = fread(buffer + sum, 1, read_buffer_size - sum, stream);
        sum += got;
        if (sum == read_buffer_size) {
            hash_update(&state, buffer, read_buffer_size);
            sum = 0;
        } else if (got == 0) {
            if (ferror(stream)) {
                int saved = errno;
                free(buffer);
                errno = saved;
                return -1;
            }
            break;
        } else if (feof(stream)) {
            break;
        }
    }
    if (sum > 0)
        hash_update(&state, buffer, sum);
    hash_final(&state, digest, digest_len);
    free(buffer);
    return 0;
}

namespace {

// The stream of one operand, hashed and closed (standard input is left open
// with its indicators cleared, so a later "-" reads on from where it
// stands). Returns 0 or the errno of the first failure; *at_open tells
// whether that was the open.
int hash_operand(const char *name, unsigned char *digest, size_t digest_len, bool *at_open)
{
    bool is_stdin = is_stdin_name(name);
    FILE *stream;
    if (is_stdin) {
        stdin_used = true;
        stream = stdin;
    } else {
        stream = open_input_stream(name, "r");
        if (stream == nullptr) {
            *at_open = true;
            return errno;
        }
        // The 32 KiB reads land in our own buffer; the stream's buffer would
        // only add a stat and an allocation for every file.
        setvbuf(stream, nullptr, _IONBF, 0);
    }

    advise_stream(stream, POSIX_FADV_SEQUENTIAL);
    int failure = hash_stream(stream, digest, digest_len) != 0 ? errno : 0;
    if (is_stdin)
        clearerr_unlocked(stream);
    else if (close_stream_synced(stream) != 0 && failure == 0)
        failure = errno;
    return failure;
}

// The same steps on a plain descriptor: no stream, so nothing that the C
// library's exit-time clean-up walks through.
int hash_descriptor(int fd, unsigned char *buffer, unsigned char *digest, size_t digest_len)
{
    hash_state state;
    hash_init(&state, digest_len);
    size_t sum = 0;
    for (;;) {
        ssize_t got = read(fd, buffer + sum, read_buffer_size - sum);
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        sum += static_cast<size_t>(got);
        if (sum == read_buffer_size) {
            hash_update(&state, buffer, read_buffer_size);
            sum = 0;
        }
    }
    if (sum > 0)
        hash_update(&state, buffer, sum);
    hash_final(&state, digest, digest_len);
    return 0;
}

}  // namespace

bool settle_hash_result(const char *name, int failure, bool at_open, bool *missing)
{
    *missing = false;
    if (failure == 0)
        return true;
    if (at_open && failure == ENOENT && opt_ignore_missing) {
        *missing = true;
        return true;
    }
    error(0, failure, "%s", quote_name(name));
    return false;
}

bool hash_named_file_at(const char *name, unsigned char *digest, size_t digest_len,
                        bool *missing)
{
    bool at_open = false;
    int failure = hash_operand(name, digest, digest_len, &at_open);
    return settle_hash_result(name, failure, at_open, missing);
}

bool hash_named_file(const char *name, unsigned char *digest, bool *missing)
{
    return hash_named_file_at(name, digest, digest_bits / 8, missing);
}

int hash_file_quietly(const char *name, unsigned char *digest, size_t digest_len,
                      bool *before_reading)
{
    *before_reading = true;
    auto *buffer = static_cast<unsigned char *>(malloc(read_buffer_size));
    if (buffer == nullptr)
        return errno;
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        int failure = errno;
        free(buffer);
        return failure;
    }
    *before_reading = false;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    int failure = hash_descriptor(fd, buffer, digest, digest_len);
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    free(buffer);
    return failure;
}
