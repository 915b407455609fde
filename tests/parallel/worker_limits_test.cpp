// SPDX-License-Identifier: MIT
// The workers a limit on descriptors leaves room for: in the process's
// table, what they hold comes out of what the calling thread has left; each
// in a table of its own, the limit bounds every table alone.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "engine/descriptor_table.h"
#include "parallel/worker_limits.h"

namespace {

// A worker's own table holds 0, 1 and 2, what it keeps of its own, and its
// files, here 8; the process's table holds far more than 16 already
// (those open, and 16 kept for the calling thread).
TEST(worker_limits, each_table_of_its_own_has_the_whole_limit)
{
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const rlim_t fits = 3 + own_table_descriptors + 8;
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < fits)
        GTEST_SKIP() << "the hard limit on descriptors is below " << fits;
    const struct {
        rlim_t limit;
        unsigned each;
        bool own;
        unsigned workers;
    } cases[] = {
        {fits, 8, true, 6},     {fits - 1, 8, true, 0},  {fits + 100, 8, true, 6},
        {fits, 0, true, 6},     {fits, 8, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.own ? ", own tables" : ", one table"));
        rlimit lowered = before;
        lowered.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        unsigned workers = workers_within_limits(6, c.each, 1, 0, c.own);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
        EXPECT_EQ(workers, c.workers);
    }
}

// In the one table, a worker's descriptors and the reserved ones come out
// of what is left above those open now and the ones kept.
TEST(worker_limits, in_one_table_the_workers_share_what_is_left)
{
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // What is open and kept: below the lowest limit at which a worker
    // holding one descriptor fits.
    rlim_t taken = 0;
    for (rlim_t limit = 1; taken == 0 && limit + 40 <= before.rlim_max; limit++) {
        rlimit lowered = before;
        lowered.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        if (workers_within_limits(1, 1, 1, 0, false) == 1)
            taken = limit - 1;
    }
    ASSERT_GT(taken, 16u);
    const struct {
        rlim_t above;
        unsigned each, reserved, workers;
    } cases[] = {{8, 4, 0, 2}, {7, 4, 0, 1}, {8, 4, 4, 1}, {40, 4, 0, 6}, {3, 4, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.above) + " above, " + std::to_string(c.reserved) +
                     " reserved");
        rlimit lowered = before;
        lowered.rlim_cur = taken + c.above;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        unsigned workers = workers_within_limits(6, c.each, 1, c.reserved, false);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
        EXPECT_EQ(workers, c.workers);
    }
}

}  // namespace
