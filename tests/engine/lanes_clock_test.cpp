// SPDX-License-Identifier: MIT
// The choice of a row of lanes, made under a clock of the test's making:
// this program is linked with clock_gettime wrapped (-Wl,--wrap), so that
// the timing at first use reads the test's clock. The choice is made once
// a process, so each is made in a process of its own (a death test's).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "engine/compress.h"

namespace {

enum class test_clock {
    real,
    // Every reading the same: no timing can tell one variant from another.
    frozen,
    // Every reading a microsecond after the one before: every timing of a
    // run of blocks takes as long, so a row of lanes, counted per message,
    // takes a share of it by its number of lanes.
    stepping,
};

std::atomic<test_clock> clock_shown{test_clock::real};
std::atomic<long> readings{0};

}  // namespace

extern "C" {

int __real_clock_gettime(clockid_t clock, timespec *time);

int __wrap_clock_gettime(clockid_t clock, timespec *time)
{
    switch (clock_shown.load()) {
    case test_clock::real:
        break;
    case test_clock::frozen:
        *time = {1000, 0};
        return 0;
    case test_clock::stepping: {
        long reading = readings++;
        *time = {1000 + reading / 1000000, reading % 1000000 * 1000};
        return 0;
    }
    }
    return __real_clock_gettime(clock, time);
}

}  // extern "C"

namespace {

constexpr int no_lanes = 100;

// Ends the process with the index of the row of lanes chosen under this
// clock among the variants, or no_lanes.
[[noreturn]] void exit_with_choice_under(test_clock clock)
{
    clock_shown = clock;
    const compress_variant *chosen = hash_best_lanes();
    clock_shown = test_clock::real;
    std::exit(chosen != nullptr ? static_cast<int>(chosen - compress_variants().data()) : no_lanes);
}

// The row of lanes that runs here with the most lanes, the earlier of
// equals, or no_lanes.
int widest_lanes_here()
{
    int widest = no_lanes;
    const auto rows = compress_variants();
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].compress_lanes != nullptr && rows[i].runs_here() &&
            (widest == no_lanes || rows[i].lanes > rows[widest].lanes))
            widest = static_cast<int>(i);
    return widest;
}

class lanes_clock : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (widest_lanes_here() == no_lanes)
            GTEST_SKIP() << "no row of lanes runs on this processor (or in this build)";
    }
};

// A clock that cannot tell the rows apart: a row of lanes only ties with
// the variant of one message, and a tie keeps one message. Catches lanes
// chosen without beating one message.
TEST_F(lanes_clock, a_row_of_lanes_that_only_ties_with_one_message_is_not_chosen)
{
    EXPECT_EXIT(exit_with_choice_under(test_clock::frozen), testing::ExitedWithCode(no_lanes), "");
}

// A clock under which every timing of a run of blocks takes as long: per
// message, a row of lanes takes a share of one message's time by its
// number of lanes, so the widest that runs here is chosen. Catches lanes
// never chosen, the slowest row chosen, and a row timed for all its
// messages as if it were one.
TEST_F(lanes_clock, the_row_of_lanes_fastest_per_message_is_chosen)
{
    EXPECT_EXIT(exit_with_choice_under(test_clock::stepping),
                testing::ExitedWithCode(widest_lanes_here()), "");
}

}  // namespace
