// SPDX-License-Identifier: MIT
// Every compression variant against the portable one on random inputs: runs
// of zero to three compressions from random states (counters close to their
// carries, both final flags, blocks at any alignment), and whole digests of
// random lengths fed in random pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/blake2b.h"
#include "engine/compress.h"
#include "support/variant_params.h"

namespace {

// The rows of one message after the first, the portable variant they are
// compared with.
std::vector<compress_variant> variants_but_portable()
{
    std::vector<compress_variant> rows = variant_rows(false);
    return {rows.begin() + 1, rows.end()};
}

class against_portable : public testing::TestWithParam<compress_variant> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here())
            GTEST_SKIP() << GetParam().name << " cannot run on this processor";
    }
    void TearDown() override { hash_force_variant(hash_best_variant()); }

    hash_state random_state()
    {
        hash_state state;
        memset(&state, 0, sizeof state);
        for (auto &word : state.chain_value)
            word = random();
        // Counters anywhere in their range, often a few blocks short of a
        // carry; flags in their two legal values.
        state.byte_counter = {random() % 4 == 0 ? ~uint64_t{0} - random() % 512 : random(),
                              random() % 2 == 0 ? ~uint64_t{0} : random()};
        state.final_flags = {random() % 2 == 0 ? ~uint64_t{0} : 0,
                             random() % 2 == 0 ? ~uint64_t{0} : 0};
        return state;
    }

    std::mt19937_64 random{20240613};
};

INSTANTIATE_TEST_SUITE_P(variants, against_portable, testing::ValuesIn(variants_but_portable()),
                         variant_test_name);
// A build with the portable variant alone has nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(against_portable);

TEST_P(against_portable, runs_of_compressions_agree)
{
    constexpr size_t most = 3;
    uint8_t buffer[most * hash_block_bytes + 8];
    for (int round = 0; round < 3000; round++) {
        hash_state state = random_state();
        size_t count = random() % (most + 1);
        uint64_t increment =
            random() % 4 == 0 ? random() % (hash_block_bytes + 1) : hash_block_bytes;
        const uint8_t *blocks = buffer + random() % 8;
        for (auto &byte : buffer)
            byte = static_cast<uint8_t>(random());

        // Called directly, so that a switch that failed to switch cannot
        // make this compare one variant with itself.
        hash_state expected = state;
        hash_compress_portable(&expected, blocks, count, increment);
        GetParam().compress(&state, blocks, count, increment);
        ASSERT_EQ(state.chain_value, expected.chain_value)
            << "round " << round << ", " << count << " blocks";
        ASSERT_EQ(state.byte_counter, expected.byte_counter) << "round " << round;
    }
}

std::string digest_with(hash_variant variant, const std::string &message, size_t digest_len,
                        const std::vector<size_t> &pieces)
{
    EXPECT_TRUE(hash_force_variant(variant));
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

TEST_P(against_portable, digests_agree_for_any_length_and_split)
{
    for (int round = 0; round < 400; round++) {
        size_t len = round < 300 ? random() % 1100 : random() % 70000;
        std::string message(len, '\0');
        for (auto &byte : message)
            byte = static_cast<char>(random());
        std::vector<size_t> pieces;
        for (size_t left = len; left > 0;) {
            size_t piece = std::min<size_t>(left, 1 + random() % (round % 2 == 0 ? 300 : 40000));
            pieces.push_back(piece);
            left -= piece;
        }
        size_t digest_len = 1 + random() % hash_max_digest_bytes;
        ASSERT_EQ(digest_with(GetParam().variant, message, digest_len, pieces),
                  digest_with(hash_variant::portable, message, digest_len, pieces))
            << "length " << len << ", digest " << digest_len << ", " << pieces.size()
            << " pieces";
    }
}

}  // namespace
