// SPDX-License-Identifier: MIT
// The choice of a row of lanes, made under a clock of the test's making,
// and the workers that a limit on descriptors leaves room for once a row
// is chosen: this program is linked with clock_gettime wrapped
// (-Wl,--wrap), so that the timing at first use reads the test's clock.
// The choice is made once a process, so each is made in a process of its
// own (a death test's).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>

#include "engine/compress.h"
#include "engine/descriptor_table.h"
#include "parallel/hash_window.h"
#include "parallel/job_queue.h"
#include "parallel/processors.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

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

// The row of lanes chosen under this clock.
const compress_variant *lanes_chosen_under(test_clock clock)
{
    clock_shown = clock;
    const compress_variant *chosen = hash_best_lanes();
    clock_shown = test_clock::real;
    return chosen;
}

#if defined(GRAVIK_COMPRESS_AVX2_LANES) || defined(GRAVIK_COMPRESS_AVX512_LANES)
constexpr int no_lanes = 100;

// Ends the process with the index of the row of lanes chosen under this
// clock among the variants, or no_lanes.
[[noreturn]] void exit_with_choice_under(test_clock clock)
{
    const compress_variant *chosen = lanes_chosen_under(clock);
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

#endif

// The files a worker hashes at once with the row of lanes a stepping clock
// chooses: those of the widest row that runs here, or one.
unsigned lanes_a_worker_here()
{
    unsigned lanes = 1;
    for (const compress_variant &row : compress_variants())
        if (row.compress_lanes != nullptr && row.runs_here())
            lanes = std::max(lanes, row.lanes);
    return lanes;
}

// With the widest row of lanes that runs here chosen (or none, where none
// does), a window of two workers over a large file and two more, under a
// limit of `limit` descriptors: ends the process with 1 when a worker
// started, 0 when none did.
[[noreturn]] void exit_with_workers_under(rlim_t limit, const std::string &large,
                                          const std::string &small)
{
    lanes_chosen_under(test_clock::stepping);
    rlimit lowered;
    getrlimit(RLIMIT_NOFILE, &lowered);
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_NOFILE, &lowered);
    hash_window window = hash_window_open({2, 3, false, {}}, {nullptr, 0}, false);
    for (const std::string *name : {&large, &small, &small})
        hash_window_add(&window, name->c_str(), {nullptr, nullptr}, 64);
    // The large file at its turn lets the workers start, as the limits allow.
    while (hash_window_pending(window) > 0)
        hash_window_finish(&window, false);
    bool started = job_queue_workers_started(window.queue) > 0;
    hash_window_close(&window);
    std::exit(started ? 1 : 0);
}

class window_descriptors : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Each worker with a table of its own opens a file in each of its lanes
// (one, without lanes): a limit on descriptors that its table cannot hold
// them under, beside 0, 1, 2 and what it keeps of its own, starts no
// worker; one more, and workers start. Catches a window that counts one
// descriptor a worker, whatever its lanes.
TEST_F(window_descriptors, workers_start_only_where_a_table_holds_a_file_in_each_lane)
{
    if (!own_descriptor_tables_possible())
        GTEST_SKIP() << "no thread has a table of its own here (a kernel before 5.9, or a "
                        "ThreadSanitizer build)";
    if (processors_available() < 2)
        GTEST_SKIP() << "one processor: no worker starts whatever the limit";
    const rlim_t fits = 3 + own_table_descriptors + lanes_a_worker_here();
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < fits)
        GTEST_SKIP() << "the hard limit on descriptors is below " << fits;
    const std::string large = write_file("large", vector_message(1048579)),
                      small = write_file("small", vector_message(3));
    EXPECT_EXIT(exit_with_workers_under(fits - 1, large, small), testing::ExitedWithCode(0), "")
        << "a worker started whose table cannot hold its lanes' files";
    EXPECT_EXIT(exit_with_workers_under(fits, large, small), testing::ExitedWithCode(1), "")
        << "no worker started where its table holds its lanes' files";
}

}  // namespace
