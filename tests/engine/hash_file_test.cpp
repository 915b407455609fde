// SPDX-License-Identifier: MIT
// Files hashed through the 32 KiB read loop give the known-answer digests,
// keyed or not, whatever their length relative to the buffer and to a
// block.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/globals.h"
#include "engine/hash_file.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

class hash_file_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        reset_globals();
    }
};

TEST_F(hash_file_test, files_around_the_buffer_size)
{
    for (size_t length : {0, 1, 128, 129, 32767, 32768, 32769, 65536, 100000}) {
        std::string name = write_file("f", vector_message(length));
        for (size_t digest_bytes : {64, 32}) {
            digest_bits = 8 * digest_bytes;
            unsigned char digest[64];
            bool missing = true;
            ASSERT_TRUE(hash_named_file(name.c_str(), digest, &missing)) << length;
            EXPECT_FALSE(missing);
            EXPECT_EQ(to_hex(digest, digest_bytes), vector_digest(digest_bytes, length))
                << "length " << length << ", digest " << digest_bytes;
        }
    }
}

hash_key key_of(const std::string &key)
{
    return {reinterpret_cast<const unsigned char *>(key.data()), key.size()};
}

// A named file to hash at its turn, keyed, counting its bytes in *hashed.
file_job keyed_job(const std::string &name, size_t digest_len, const std::string &key,
                   uint64_t *hashed)
{
    file_job job{};
    job.name = name.c_str();
    job.digest_len = digest_len;
    job.key = key_of(key);
    job.hashed = hashed;
    return job;
}

// Every keyed vector, read from a file at its turn and from standard input:
// the key is the message's first block, and for an empty file the final
// one. The count of bytes hashed is the file's length, the key not in it.
TEST_F(hash_file_test, keyed_vectors_from_a_file_and_from_standard_input)
{
    for (const auto &v : load_keyed_vectors()) {
        SCOPED_TRACE(testing::Message() << "digest " << v.digest_bytes << ", key " << v.key_bytes
                                        << ", input " << v.input_bytes);
        const std::string key = counting_bytes(v.key_bytes);
        const std::string name = write_file("f", counting_bytes(v.input_bytes));
        uint64_t hashed = 0;
        file_job job = keyed_job(name, v.digest_bytes, key, &hashed);
        ASSERT_EQ(hash_file_at_turn(&job, nullptr, false).failure, 0);
        EXPECT_EQ(to_hex(job.digest, v.digest_bytes), v.digest_hex);
        EXPECT_EQ(hashed, v.input_bytes);

        unsigned char digest[64];

        FILE *input = fopen(name.c_str(), "r");
        ASSERT_NE(input, nullptr);
        ASSERT_EQ(hash_stream(input, digest, v.digest_bytes, key_of(key), {nullptr, false}), 0);
        fclose(input);
        EXPECT_EQ(to_hex(digest, v.digest_bytes), v.digest_hex);
    }
}

// Keyed files of several pieces give what the core's one-shot keyed
// hashing gives.
TEST_F(hash_file_test, keyed_files_around_the_buffer_size)
{
    const std::string key = "a key of some thirty-two bytes!!";
    for (size_t length : {32767, 32768, 32769, 65536, 100000}) {
        const std::string message = vector_message(length);
        const std::string name = write_file("f", message);
        for (size_t digest_bytes : {64, 20}) {
            unsigned char expected[64];
            uint64_t hashed = 0;
            file_job job = keyed_job(name, digest_bytes, key, &hashed);
            ASSERT_EQ(hash_file_at_turn(&job, nullptr, false).failure, 0);
            const unsigned char *digest = job.digest;
            ASSERT_EQ(hash_oneshot(expected, digest_bytes, message.data(), length, key.data(),
                                   key.size()),
                      0);
            EXPECT_EQ(to_hex(digest, digest_bytes), to_hex(expected, digest_bytes))
                << "length " << length << ", digest " << digest_bytes;
            EXPECT_EQ(hashed, length);
        }
    }
}

// Opening a FIFO, a terminal or a device can wait, take input or have
// effects of its own, so what is no regular file is looked at ahead of its
// turn, never opened. An open shows as an event of the watch on the file,
// queued before the open returns; the test's own open shows that it would.
TEST_F(hash_file_test, what_is_no_regular_file_is_never_opened_ahead)
{
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    for (const std::string &name : {path("dir"), path("fifo")}) {
        SCOPED_TRACE(name);
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, name.c_str(), IN_OPEN), 0);
        file_job job{};
        job.name = name.c_str();
        job.digest_len = 64;
        unsigned char buffer[hash_read_buffer_bytes];
        EXPECT_FALSE(hash_file_ahead(&job, buffer, false));
        alignas(inotify_event) char events[4096];
        EXPECT_LT(read(watch, events, sizeof events), 0) << "opened ahead";
        int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_GT(read(watch, events, sizeof events), 0) << "an open the watch did not see";
        close(watch);
    }
}

// A short read ends a piece only where it brings the offset exactly to the
// size it was told; short of it, past it (the file grew) or with no size,
// the loop reads on, here into a pipe that holds no more and would wait.
TEST(read_piece, a_short_read_ends_a_file_only_at_its_size)
{
    struct read_case {
        uint64_t to_end;
        int failure;  // of the read after the 100 bytes, which would wait
    };
    const read_case cases[] = {
        {100, 0}, {150, EAGAIN}, {50, EAGAIN}, {0, EAGAIN}, {size_unknown, EAGAIN}};
    for (const auto &c : cases) {
        SCOPED_TRACE("to_end " + std::to_string(c.to_end));
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
        const std::string bytes = vector_message(100);
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), 100);
        std::vector<unsigned char> buffer(hash_read_buffer_bytes);
        file_piece piece = read_piece({nullptr, ends[0]}, buffer.data(), c.to_end);
        EXPECT_EQ(piece.bytes, 100U);
        EXPECT_EQ(piece.failure, c.failure);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), bytes);
        close(ends[0]);
        close(ends[1]);
    }
}

}  // namespace
