// SPDX-License-Identifier: MIT
// A file of names in process, for a failure no file on this machine shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sources/name_stream.h"

namespace {

// A read that fails is reported once; the close of that file, failing too,
// adds nothing.
TEST(name_stream, a_file_that_fails_to_read_and_to_close_is_reported_once)
{
    cookie_io_functions_t failing = {
        [](void *, char *, size_t) -> ssize_t {
            errno = EIO;
            return -1;
        },
        nullptr,
        nullptr,
        [](void *) {
            errno = EIO;
            return -1;
        },
    };
    name_stream names{"names", fopencookie(nullptr, "r", failing), false, {}, 0,
                      name_problem::none, 0, false};
    ASSERT_NE(names.stream, nullptr);
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_name(&names, true), name_step::problem);
    report_name_problem(names);
    EXPECT_TRUE(close_name_stream(&names));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(err.find(": ") + 2), "names: Input/output error\n");
}

}  // namespace
