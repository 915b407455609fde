// SPDX-License-Identifier: MIT
// Which compression variant runs, and the vector compression against the
// portable one on random inputs: single compressions from random states
// (counters and flags included), and whole digests of random lengths fed in
// random pieces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/blake2b.h"
#include "engine/compress.h"

namespace {

// The vector variant's own function. Where it is not built in, forcing the
// variant fails and the tests that would call it are skipped.
#ifdef GRAVIK_COMPRESS_AVX2
constexpr auto compress_avx2 = hash_compress_avx2;
#else
constexpr void (*compress_avx2)(hash_state *, const uint8_t *) = nullptr;
#endif

// Exits 0 when the first compression of the process went to the best
// variant.
[[noreturn]] void exit_after_first_compression()
{
    bool none_yet = !hash_variant_in_use().has_value();
    uint8_t digest[hash_max_digest_bytes];
    hash_oneshot(digest, sizeof digest, "abc", 3, nullptr, 0);
    exit(none_yet && hash_variant_in_use() == hash_best_variant() ? 0 : 1);
}

// The best variant is the vector one wherever that runs, and it runs; a
// forced variant is the one in use; and a process starts on the best one.
TEST(variant_choice, best_runs_here_forcing_switches_and_start_up_takes_the_best)
{
    // A process of its own, started afresh, where nothing has compressed yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_after_first_compression(), testing::ExitedWithCode(0), "");

    hash_variant best = hash_best_variant();
    if (hash_force_variant(hash_variant::avx2)) {
        EXPECT_EQ(best, hash_variant::avx2);
        EXPECT_EQ(hash_variant_in_use(), hash_variant::avx2);
    }
    ASSERT_TRUE(hash_force_variant(hash_variant::portable));
    EXPECT_EQ(hash_variant_in_use(), hash_variant::portable);
    EXPECT_TRUE(hash_force_variant(best));
    EXPECT_EQ(hash_variant_in_use(), best);
}

class variants : public testing::Test {
protected:
    void SetUp() override
    {
        if (!hash_force_variant(hash_variant::avx2))
            GTEST_SKIP() << "only the portable variant can run here";
    }
    void TearDown() override { hash_force_variant(hash_best_variant()); }

    std::mt19937_64 random{20240613};
};

std::string digest_with(hash_variant variant, const std::string &message, size_t digest_len,
                        const std::vector<size_t> &pieces)
{
    hash_force_variant(variant);
    hash_state state;
    hash_init(&state, digest_len);
    size_t at = 0;
    for (size_t piece : pieces) {
        hash_update(&state, message.data() + at, piece);
        at += piece;
    }
    uint8_t out[hash_max_digest_bytes];
    hash_final(&state, out, sizeof out);
    return std::string(reinterpret_cast<char *>(out), digest_len);
}

TEST_F(variants, single_compressions_agree)
{
    for (int round = 0; round < 2000; round++) {
        hash_state state;
        memset(&state, 0, sizeof state);
        for (auto &word : state.chain_value)
            word = random();
        // Counters anywhere in their range, flags in their two legal values.
        state.byte_counter = {random(), random()};
        state.final_flags = {random() & 1 ? ~uint64_t{0} : 0, random() & 1 ? ~uint64_t{0} : 0};
        uint8_t block[hash_block_bytes];
        for (auto &byte : block)
            byte = static_cast<uint8_t>(random());

        // Called directly, so that a switch that failed to switch cannot
        // make this compare one variant with itself.
        hash_state expected = state;
        hash_compress_portable(&expected, block);
        compress_avx2(&state, block);
        ASSERT_EQ(state.chain_value, expected.chain_value) << "round " << round;
    }
}

TEST_F(variants, digests_agree_for_any_length_and_split)
{
    for (int round = 0; round < 400; round++) {
        size_t len = round < 300 ? random() % 1100 : random() % 70000;
        std::string message(len, '\0');
        for (auto &byte : message)
            byte = static_cast<char>(random());
        std::vector<size_t> pieces;
        for (size_t left = len; left > 0;) {
            size_t piece = std::min(left, 1 + random() % 300);
            pieces.push_back(piece);
            left -= piece;
        }
        size_t digest_len = 1 + random() % hash_max_digest_bytes;
        ASSERT_EQ(digest_with(hash_variant::avx2, message, digest_len, pieces),
                  digest_with(hash_variant::portable, message, digest_len, pieces))
            << "length " << len << ", digest " << digest_len << ", " << pieces.size()
            << " pieces";
    }
}

}  // namespace
