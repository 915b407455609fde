// SPDX-License-Identifier: MIT
// Which compression variant runs: a process settles on the best one at its
// first compression, also when several threads make their first
// compressions at once; forcing switches, and refuses what is not in the
// table.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/blake2b.h"
#include "engine/compress.h"
#include "support/hex.h"
#include "support/vectors.h"

namespace {

std::string digest_of_vector_message(size_t length)
{
    std::string message = vector_message(length);
    uint8_t out[hash_max_digest_bytes];
    hash_oneshot(out, sizeof out, message.data(), message.size(), nullptr, 0);
    return to_hex(out, sizeof out);
}

// Exits 0 when the first compression of the process went to the best
// variant.
[[noreturn]] void exit_after_first_compression()
{
    bool none_yet = !hash_variant_in_use().has_value();
    std::string digest = digest_of_vector_message(3);
    exit(none_yet && digest == vector_digest(64, 3) && hash_variant_in_use() == hash_best_variant()
             ? 0
             : 1);
}

// Exits 0 when threads that all start with their first compression get the
// right digests and leave the process on the best variant.
[[noreturn]] void exit_after_first_compressions_in_threads()
{
    bool none_yet = !hash_variant_in_use().has_value();
    const std::array<size_t, 8> lengths = {1000, 4096, 32767, 32768, 32769, 65535, 65536, 65537};
    std::array<std::string, lengths.size()> digests;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < lengths.size(); i++)
        threads.emplace_back([&, i] { digests[i] = digest_of_vector_message(lengths[i]); });
    for (auto &thread : threads)
        thread.join();
    bool right = true;
    for (size_t i = 0; i < lengths.size(); i++)
        right = right && digests[i] == vector_digest(64, lengths[i]);
    exit(none_yet && right && hash_variant_in_use() == hash_best_variant() ? 0 : 1);
}

// Each in a process of its own, started afresh, where nothing has
// compressed yet.
TEST(variant_choice, a_process_starts_on_the_best_variant)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_after_first_compression(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit_after_first_compressions_in_threads(), testing::ExitedWithCode(0), "");
}

TEST(variant_choice, forcing_switches_to_a_variant_that_runs_here)
{
    hash_variant best = hash_best_variant();
    EXPECT_TRUE(compress_variants()[static_cast<size_t>(best)].runs_here());
    for (const compress_variant &row : compress_variants()) {
        std::optional<hash_variant> before = hash_variant_in_use();
        if (row.runs_here() && row.compress != nullptr) {
            EXPECT_TRUE(hash_force_variant(row.variant)) << row.name;
            EXPECT_EQ(hash_variant_in_use(), row.variant) << row.name;
        } else {
            EXPECT_FALSE(hash_force_variant(row.variant)) << row.name;
            EXPECT_EQ(hash_variant_in_use(), before) << row.name;
        }
    }
    EXPECT_FALSE(hash_force_variant(hash_variant::count));
    EXPECT_TRUE(hash_force_variant(best));
    EXPECT_EQ(hash_variant_in_use(), best);
}

// The row of lanes chosen, if any, runs here and is chosen once.
TEST(variant_choice, the_lanes_chosen_run_here)
{
    const compress_variant *lanes = hash_best_lanes();
    if (lanes != nullptr) {
        EXPECT_NE(lanes->compress_lanes, nullptr);
        EXPECT_GT(lanes->lanes, 1u);
        EXPECT_TRUE(lanes->runs_here());
        EXPECT_FALSE(hash_force_variant(lanes->variant));
    }
    EXPECT_EQ(hash_best_lanes(), lanes);
}

}  // namespace
