// SPDX-License-Identifier: MIT
// Files that grow while the program reads them. From a FIFO fed in uneven
// pieces with pauses, the program waits for more and hashes everything up
// to the writer's end; a regular file appended to during the run gives the
// digest of the part that was there when the program met its end. Neither
// crashes nor hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/python_oracle.h"
#include "support/fifo.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

using namespace std::chrono_literals;

// Opens the FIFO once the program has opened it for reading (giving up
// after ten seconds, so a program that never opens it fails the test rather
// than hanging it), then writes the bytes in pieces of the given sizes with
// a pause after each; the last piece takes whatever is left.
void feed_fifo(const std::string &fifo, const std::string &bytes, std::vector<size_t> pieces,
               bool *ok)
{
    int fd = open_fifo_once_read(fifo, 10);
    *ok = fd >= 0;
    size_t done = 0;
    for (size_t i = 0; *ok && done < bytes.size(); i++) {
        size_t piece = i < pieces.size() ? std::min(pieces[i], bytes.size() - done)
                                         : bytes.size() - done;
        *ok = write_all(fd, bytes.substr(done, piece));
        done += piece;
        std::this_thread::sleep_for(20ms);
    }
    if (fd >= 0)
        close(fd);
}

class growing_file_test : public temp_dir_test {
protected:
    program_result run_in_dir(const std::vector<std::string> &argv)
    {
        program_run run;
        run.argv = argv;
        run.cwd = dir;
        return run_program(run);
    }

    program_result run_with_fifo(const std::vector<std::string> &args, const std::string &bytes,
                                 const std::vector<size_t> &pieces)
    {
        std::string fifo = path("fifo");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        bool fed = false;
        std::thread writer(feed_fifo, fifo, bytes, pieces, &fed);
        program_result r = run_in_dir(args);
        writer.join();
        EXPECT_TRUE(fed) << "the program did not read the FIFO to its end";
        return r;
    }
};

TEST_F(growing_file_test, fifo_is_hashed_up_to_the_writers_end)
{
    const size_t length = 1048579;
    // Pieces that end inside a block, on the read buffer's size, and beyond it.
    program_result r = run_with_fifo({"gravik", "fifo"}, vector_message(length),
                                     {1, 127, 4096, 32767, 32769, 65536, 300000});
    EXPECT_EQ(r.out, vector_digest(64, length) + "  fifo\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(growing_file_test, list_from_a_fifo_may_arrive_mid_line)
{
    write_file("a", vector_message(3));
    write_file("b", vector_message(64));
    std::string list = vector_digest(64, 3) + "  a\n" + "BLAKE2b-256 (b) = " + vector_digest(32, 64)
                       + "\n";
    program_result r = run_with_fifo({"gravik", "-c", "fifo"}, list, {5, 130, 1, 20});
    EXPECT_EQ(r.out, "a: OK\nb: OK\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(growing_file_test, appended_file_gives_the_digest_of_what_was_read)
{
    if (!python_available())
        GTEST_SKIP() << "python3 is needed as the digest oracle";
    // Whole pages appended one at a time: a read sees the file either before
    // or after each append.
    const size_t page = 4096, initial = 4 << 20, appended = 4 << 20;
    std::string file = write_file("log", vector_message(initial));
    std::atomic<bool> done = false;
    std::thread appender([&] {
        int fd = open(file.c_str(), O_WRONLY | O_APPEND);
        std::string chunk = vector_message(page);
        for (size_t size = initial; !done && size < initial + appended; size += page) {
            if (!write_all(fd, chunk))
                break;
            std::this_thread::sleep_for(1ms);
        }
        close(fd);
    });
    program_result r = run_in_dir({"gravik", "log"});
    done = true;
    appender.join();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 128 + std::string("  log\n").size());
    EXPECT_EQ(r.out.substr(128), "  log\n");
    std::optional<size_t> read = python_prefix_with_digest(file, initial, page, r.out.substr(0, 128));
    EXPECT_TRUE(read.has_value()) << "the digest is that of no page-aligned prefix";
}

}  // namespace
