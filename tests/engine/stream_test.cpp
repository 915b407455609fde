// SPDX-License-Identifier: MIT
// The stream primitives: the descriptor's offset after a synced close, and
// whose errno survives.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "engine/stream.h"
#include "support/temp_dir.h"

namespace {

class stream_test : public temp_dir_test {
protected:
    // A stream on the file plus a second descriptor sharing its offset.
    FILE *open_shared(const std::string &name, int *twin)
    {
        int fd = open(path(name).c_str(), O_RDONLY);
        *twin = dup(fd);
        return fdopen(fd, "r");
    }
};

// Ten bytes read, then some pushed back with bytes other than those read
// (so the library keeps them in a backup area), and maybe read again; the
// close must leave the offset where the reader stands. Unbuffered is how
// the file loop reads: there only pushed-back bytes can put the stream out
// of step.
TEST_F(stream_test, synced_close_leaves_the_offset_at_the_logical_position)
{
    write_file("f", std::string(10000, 'a'));
    struct step {
        bool buffered;
        int pushed_back, read_again;
        off_t offset;
    };
    for (auto [buffered, pushed_back, read_again, offset] :
         {step{true, 0, 0, 10}, step{true, 2, 0, 8}, step{true, 2, 2, 10}, step{false, 0, 0, 10},
          step{false, 2, 0, 8}, step{false, 2, 2, 10}}) {
        SCOPED_TRACE(std::string(buffered ? "buffered, " : "unbuffered, ")
                     + std::to_string(pushed_back) + " pushed back, "
                     + std::to_string(read_again) + " read again");
        int twin;
        FILE *stream = open_shared("f", &twin);
        if (!buffered)
            setvbuf(stream, nullptr, _IONBF, 0);
        char buffer[10];
        ASSERT_EQ(fread(buffer, 1, sizeof buffer, stream), sizeof buffer);
        if (buffered) {
            EXPECT_GT(lseek(twin, 0, SEEK_CUR), 10);  // the library read ahead
        }
        for (int i = 0; i < pushed_back; i++)
            ASSERT_EQ(ungetc('x' + i, stream), 'x' + i);
        for (int i = 0; i < read_again; i++)
            ASSERT_NE(fgetc(stream), EOF);
        EXPECT_EQ(close_stream_synced(stream), 0);
        EXPECT_EQ(lseek(twin, 0, SEEK_CUR), offset);
        close(twin);
    }
}

TEST_F(stream_test, unseekable_reading_stream_closes_cleanly)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    close(fds[1]);
    FILE *stream = fdopen(fds[0], "r");
    EXPECT_EQ(fgetc(stream), 'a');
    EXPECT_EQ(close_stream_synced(stream), 0);
}

TEST_F(stream_test, flush_error_wins_over_a_successful_close)
{
    FILE *stream = fopen("/dev/full", "w");
    ASSERT_NE(stream, nullptr);
    fputs("pending", stream);
    errno = 0;
    EXPECT_EQ(close_stream_synced(stream), EOF);
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(stream_test, failed_open_reports_the_open_error)
{
    errno = 0;
    EXPECT_EQ(open_input_stream(path("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    FILE *stream = open_input_stream(write_file("f", "x").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_GT(fileno(stream), 2);
    EXPECT_EQ(close_stream_synced(stream), 0);
}

}  // namespace
