// The vector compression against the portable one on random inputs: single
// compressions from random states (counters and flags included), and whole
// digests of random lengths fed in random pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/blake2b.h"
#include "engine/compress.h"

namespace {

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

        hash_state expected = state;
        hash_force_variant(hash_variant::portable);
        hash_compress(&expected, block);
        hash_force_variant(hash_variant::avx2);
        hash_compress(&state, block);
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
