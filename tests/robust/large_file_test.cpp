// SPDX-License-Identifier: MIT
// A sparse file of more than 4 GiB, so byte counts and offsets pass 2^32:
// its digest is the one Python's hashlib computes.
// Only optimised builds without sanitizers run it; elsewhere it would take
// minutes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "support/python_oracle.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

#ifdef __OPTIMIZE__
constexpr bool optimised_build = true;
#else
constexpr bool optimised_build = false;
#endif

class large_file_test : public temp_dir_test {};

TEST_F(large_file_test, sparse_file_past_4_gib)
{
    if (!optimised_build || sanitized_build)
        GTEST_SKIP() << "runs only in an optimised build without sanitizers";
    if (!python_available())
        GTEST_SKIP() << "python3 is needed as the digest oracle";
    // Data at the start, across the 4 GiB mark and at the end; holes between.
    const off_t four_gib = off_t{1} << 32;
    const off_t size = four_gib + 100003;
    std::string file = path("big");
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string marker = vector_message(1000);
    for (off_t at : {off_t{0}, four_gib - 500, size - 1000})
        ASSERT_EQ(pwrite(fd, marker.data(), marker.size(), at), static_cast<ssize_t>(marker.size()));
    ASSERT_EQ(close(fd), 0);

    std::string expected = python_file_digest(file);
    ASSERT_EQ(expected.size(), 128u);
    program_result r = run_gravik({"big"}, dir);
    EXPECT_EQ(r.out, expected + "  big\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
