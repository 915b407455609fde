// SPDX-License-Identifier: MIT
// Files hashed through the 32 KiB read loop give the known-answer digests,
// keyed or not, whatever their length relative to the buffer and to a
// block.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/globals.h"
#include "engine/descriptor_table.h"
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

}  // namespace

// Descriptors in the calling thread's table.
size_t descriptors_of_this_thread()
{
    size_t count = 0;
    if (DIR *fds = opendir("/proc/thread-self/fd")) {
        while (const dirent *entry = readdir(fds))
            count += entry->d_name[0] != '.';
        closedir(fds);
    }
    return count;
}

// A thread with a table of its own reads a walk's files ahead through
// copies of the directories the main thread opened, each the directory it
// names however many were opened with the same entries, one copy for all
// the files of a directory; its table holds no more than the copies it
// keeps. The main thread's own descriptors stay as they were.
TEST_F(hash_file_test, a_thread_with_a_table_of_its_own_reads_a_walks_files_through_copies)
{
    if (!own_descriptor_tables_possible())
        GTEST_SKIP() << "no thread has a table of its own here (a kernel before 5.9, or a "
                        "ThreadSanitizer build)";
    const std::vector<std::string> dirs = {"a", "b", "c", "d", "e", "f"};
    std::vector<open_directory *> opened;
    for (const std::string &d : dirs) {
        ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
        for (int f = 0; f < 10; f++)
            write_file(d + "/f" + std::to_string(f), d + std::to_string(f));
        opened.push_back(new_open_directory(open(path(d).c_str(), O_RDONLY | O_DIRECTORY)));
        ASSERT_GE(opened.back()->fd, 0);
    }
    struct outcome {
        bool ahead;
        std::string digest;
    };
    auto hash_all = [&](bool ahead, std::vector<outcome> *outcomes) {
        static unsigned char buffer[hash_read_buffer_bytes];
        for (int pass = 0; pass < 2; pass++)
            for (open_directory *dir : opened)
                for (int f = 0; f < 10; f++) {
                    const std::string entry = std::string(1, 'f') + std::to_string(f);
                    file_job job{};
                    job.name = entry.c_str();
                    job.listed = {dir, job.name};
                    job.digest_len = 64;
                    bool read = ahead ? hash_file_ahead(&job, buffer, false)
                                      : hash_file_at_turn(&job, nullptr, false).failure == 0;
                    outcomes->push_back({read, to_hex(job.digest, 64)});
                }
    };
    std::vector<outcome> at_turn, on_thread;
    hash_all(false, &at_turn);
    bool own = false;
    size_t held = 0;
    std::thread worker([&] {
        own = take_own_descriptor_table();
        hash_all(true, &on_thread);
        held = descriptors_of_this_thread();
    });
    worker.join();
    ASSERT_TRUE(own);
    ASSERT_EQ(on_thread.size(), at_turn.size());
    for (size_t i = 0; i < at_turn.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(on_thread[i].ahead) << "left to its turn";
        EXPECT_EQ(on_thread[i].digest, at_turn[i].digest);
    }
    // 0, 1 and 2, the copies and the means to make them, and the listing.
    EXPECT_LE(held, 3 + own_table_descriptors + 1);
    for (open_directory *dir : opened) {
        EXPECT_NE(fcntl(dir->fd, F_GETFD), -1);
        release_directory(dir);
    }
}

// The rule that spares a regular file the read that would return nothing:
// a short read ends it only where it reaches exactly the size fstat gave,
// and a size of 0 (a file in /proc) says nothing.
TEST(short_read_ends_file, only_at_a_size_above_zero_reached_exactly)
{
    const struct {
        uint64_t offset, size;
        bool ends;
    } cases[] = {
        {4096, 4096, true}, {1, 1, true},       {40000, 40000, true}, {0, 0, false},
        {100, 0, false},    {100, 4096, false}, {5000, 4096, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(short_read_ends_file(c.offset, c.size), c.ends)
            << c.offset << " of " << c.size;
}

// A pipe that holds a few bytes and whose writer stays shows whether the
// loop reads once more: that read finds nothing yet and fails with EAGAIN.
// Where the bytes reach the size the source was given, the piece ends
// without it; short of that size, or past it (a file that grew), or with no
// size known, the loop goes on and reads again.
TEST(read_piece, a_short_read_that_reaches_the_size_is_the_last)
{
    const struct {
        uint64_t size;
        int failure;
    } cases[] = {{100, 0}, {0, EAGAIN}, {200, EAGAIN}, {60, EAGAIN}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
        unsigned char bytes[100] = {};
        ASSERT_EQ(write(ends[1], bytes, sizeof bytes), 100);
        byte_source source = regular_file_source(ends[0], c.size);
        static unsigned char buffer[hash_read_buffer_bytes];
        file_piece piece = read_piece(&source, buffer);
        EXPECT_EQ(piece.bytes, 100U);
        EXPECT_EQ(piece.failure, c.failure);
        EXPECT_EQ(source.offset, 100U);
        close(ends[0]);
        close(ends[1]);
    }
}
