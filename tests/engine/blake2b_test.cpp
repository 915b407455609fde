// SPDX-License-Identifier: MIT
// The BLAKE2b engine against RFC 7693 and the known-answer vectors, through
// every compression variant this machine can run (the 128-bit byte counter
// among them, since each variant counts the blocks it compresses); and the
// argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/blake2b.h"
#include "engine/compress.h"
#include "support/hex.h"
#include "support/variant_params.h"
#include "support/vectors.h"

namespace {

// Feeds the message in pieces of the given sizes, cycling through them.
std::string digest_in_pieces(const std::string &message, size_t digest_len,
                             const std::vector<size_t> &pieces)
{
    hash_state state;
    EXPECT_EQ(hash_init(&state, digest_len), 0);
    size_t at = 0;
    for (size_t i = 0; at < message.size(); i++) {
        size_t n = std::min(pieces[i % pieces.size()], message.size() - at);
        EXPECT_EQ(hash_update(&state, message.data() + at, n), 0);
        at += n;
    }
    uint8_t out[hash_max_digest_bytes];
    EXPECT_EQ(hash_final(&state, out, sizeof out), 0);
    return to_hex(out, digest_len);
}

std::string oneshot(size_t digest_len, const std::string &message, const std::string &key)
{
    uint8_t out[hash_max_digest_bytes];
    EXPECT_EQ(hash_oneshot(out, digest_len, message.data(), message.size(), key.data(), key.size()), 0);
    return to_hex(out, digest_len);
}

// Each test runs once per variant of the table; one that this processor
// cannot run is skipped.
class each_variant : public testing::TestWithParam<compress_variant> {
protected:
    void SetUp() override
    {
        if (!hash_force_variant(GetParam().variant))
            GTEST_SKIP() << GetParam().name << " cannot run on this processor";
    }
    void TearDown() override { hash_force_variant(hash_best_variant()); }
};

INSTANTIATE_TEST_SUITE_P(variants, each_variant, testing::ValuesIn(variant_rows(false)),
                         variant_test_name);

TEST_P(each_variant, rfc_7693_abc)
{
    EXPECT_EQ(digest_in_pieces("abc", 64, {3}),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// One call, byte by byte, and pieces that straddle block boundaries in
// different ways (including the file loop's 32 KiB reads) give one digest.
// The small-piece splits skip the megabyte messages, to keep the run short.
TEST_P(each_variant, unkeyed_vectors_in_any_pieces)
{
    struct split {
        std::vector<size_t> pieces;
        size_t longest_message;
    };
    const std::vector<split> splits = {
        {{SIZE_MAX}, SIZE_MAX}, {{32768}, SIZE_MAX}, {{1}, 65537},
        {{127, 1, 129, 256, 7}, 100000}, {{64, 200}, 4096}, {{128}, 4096},
    };
    for (const auto &v : load_unkeyed_vectors()) {
        std::string message = vector_message(v.input_bytes);
        for (const auto &[pieces, longest] : splits) {
            if (v.input_bytes <= longest) {
                EXPECT_EQ(digest_in_pieces(message, v.digest_bytes, pieces), v.digest_hex)
                    << "digest " << v.digest_bytes << " input " << v.input_bytes
                    << " first piece " << pieces[0];
            }
        }
    }
}

TEST_P(each_variant, keyed_vectors_through_oneshot)
{
    for (const auto &v : load_keyed_vectors()) {
        EXPECT_EQ(oneshot(v.digest_bytes, counting_bytes(v.input_bytes), counting_bytes(v.key_bytes)),
                  v.digest_hex)
            << "digest " << v.digest_bytes << " key " << v.key_bytes << " input " << v.input_bytes;
    }
}

// The digests of every length around a block boundary up to 1 MiB (128k - 1,
// 128k and 128k + 1 bytes of the vector message), hashed together in order.
// Expected value from Python's hashlib.blake2b, fed the same way:
//   combined.update(running.copy().digest()) at each length.
TEST_P(each_variant, every_length_around_a_block_boundary_up_to_1_mib)
{
    const size_t longest = size_t{1} << 20;
    std::string message = vector_message(longest + 1);
    hash_state running, combined;
    ASSERT_EQ(hash_init(&running, 64), 0);
    ASSERT_EQ(hash_init(&combined, 64), 0);
    size_t at = 0;
    for (size_t boundary = hash_block_bytes; boundary <= longest; boundary += hash_block_bytes) {
        for (size_t length : {boundary - 1, boundary, boundary + 1}) {
            hash_update(&running, message.data() + at, length - at);
            at = length;
            hash_state copy = running;
            uint8_t digest[64];
            ASSERT_EQ(hash_final(&copy, digest, sizeof digest), 0);
            hash_update(&combined, digest, sizeof digest);
        }
    }
    uint8_t out[64];
    ASSERT_EQ(hash_final(&combined, out, sizeof out), 0);
    EXPECT_EQ(to_hex(out, sizeof out),
              "ce8343018c76cfee6575a0c6e3fa4dc817111e149a7267dbbd57df367716d177"
              "3f57cf340f1ae06b66d3d42af80cd7a65fe02c9a4379863401592bfc84b325dc");
}

TEST(blake2b, keyed_init_then_pieces_matches_oneshot)
{
    std::string key = counting_bytes(64), message = counting_bytes(300);
    hash_state state;
    ASSERT_EQ(hash_init_keyed(&state, 48, key.data(), key.size()), 0);
    for (char c : message)
        hash_update(&state, &c, 1);
    uint8_t out[48];
    ASSERT_EQ(hash_final(&state, out, sizeof out), 0);
    EXPECT_EQ(to_hex(out, sizeof out), oneshot(48, message, key));
}

// Every parameter word enters the chaining value, and the last-node flag
// reaches the final compression; expected values from an independent library.
TEST_P(each_variant, salt_personalisation_and_last_node)
{
    param_block params{};
    params.digest_length = 64;
    params.fanout = 1;
    params.depth = 1;
    for (uint8_t i = 0; i < 16; i++) {
        params.salt[i] = i;
        params.personalisation[i] = static_cast<uint8_t>(16 + i);
    }
    hash_state state;
    ASSERT_EQ(hash_init_params(&state, &params), 0);
    hash_update(&state, "abc", 3);
    uint8_t out[64];
    ASSERT_EQ(hash_final(&state, out, 64), 0);
    EXPECT_EQ(to_hex(out, 64),
              "4c250e3899299f4705d220d1d0393a7407554308252e36ee3b5a9657854682ce"
              "aff1bedc20a2d5240326843632d474dcf854356c11601f348e67b334603df08c");

    ASSERT_EQ(hash_init(&state, 32), 0);
    state.last_node_flag = 1;
    hash_update(&state, "abc", 3);
    ASSERT_EQ(hash_final(&state, out, 32), 0);
    EXPECT_EQ(to_hex(out, 32), "d1fa7f9f13e398ef51a557405354e2b5898f29ed9964f63119614fb343bd20b3");
    EXPECT_EQ(state.final_flags[1], UINT64_MAX);
}

TEST(blake2b, shorter_digest_is_not_a_prefix)
{
    std::string message = vector_message(1000);
    for (size_t len : {1, 20, 32, 63})
        EXPECT_NE(digest_in_pieces(message, len, {SIZE_MAX}),
                  digest_in_pieces(message, 64, {SIZE_MAX}).substr(0, 2 * len))
            << len;
}

TEST(blake2b, init_rejects_lengths_outside_1_to_64)
{
    hash_state state, untouched;
    memset(&state, 0x5a, sizeof state);
    untouched = state;
    EXPECT_EQ(hash_init(&state, 0), -1);
    EXPECT_EQ(hash_init(&state, 65), -1);
    EXPECT_EQ(memcmp(&state, &untouched, sizeof state), 0);
    EXPECT_EQ(hash_init(&state, 1), 0);
    EXPECT_EQ(hash_init(&state, 64), 0);

    param_block params{};
    params.digest_length = 65;
    EXPECT_EQ(hash_init_params(&state, &params), -1);
    params.digest_length = 0;
    EXPECT_EQ(hash_init_params(&state, &params), -1);
}

TEST(blake2b, final_rejects_bad_buffers_and_a_second_call)
{
    hash_state state;
    ASSERT_EQ(hash_init(&state, 32), 0);
    hash_update(&state, "abc", 3);
    hash_state before = state;
    uint8_t out[64];
    EXPECT_EQ(hash_final(&state, nullptr, 64), -1);
    EXPECT_EQ(hash_final(&state, out, 31), -1);
    EXPECT_EQ(memcmp(&state, &before, sizeof state), 0);

    // A larger buffer gets exactly digest_len bytes.
    memset(out, 0xee, sizeof out);
    ASSERT_EQ(hash_final(&state, out, sizeof out), 0);
    EXPECT_EQ(to_hex(out, 32), oneshot(32, "abc", ""));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out) + 32, 32), std::string(32, '\xee'));

    memset(out, 0xee, sizeof out);
    EXPECT_EQ(hash_final(&state, out, sizeof out), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 64), std::string(64, '\xee'));
}

TEST(blake2b, oneshot_rejects_in_order)
{
    uint8_t out[64];
    const char key[] = "k";
    struct rejection {
        void *out;
        size_t digest_len;
        const void *data;
        size_t data_len;
        const void *key;
        size_t key_len;
    };
    const rejection cases[] = {
        {out, 64, nullptr, 1, key, 1},      // data null with a length
        {nullptr, 64, "x", 1, key, 1},      // output null
        {out, 64, "x", 1, nullptr, 1},      // key null with a length
        {out, 0, "x", 1, key, 1},           // digest too short
        {out, 65, "x", 1, key, 1},          // digest too long
        {out, 64, "x", 1, key, 65},         // key too long
    };
    for (const auto &c : cases) {
        memset(out, 0xee, sizeof out);
        EXPECT_EQ(hash_oneshot(c.out, c.digest_len, c.data, c.data_len, c.key, c.key_len), -1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 64), std::string(64, '\xee'));
    }
    // Null pointers with zero lengths are an empty message without a key.
    EXPECT_EQ(hash_oneshot(out, 64, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(to_hex(out, 64), vector_digest(64, 0));
}

TEST(blake2b, keyed_init_rejections)
{
    hash_state state;
    const char key[65] = {};
    EXPECT_EQ(hash_init_keyed(&state, 32, nullptr, 1), -1);
    EXPECT_EQ(hash_init_keyed(&state, 32, key, 0), -1);
    EXPECT_EQ(hash_init_keyed(&state, 32, key, 65), -1);
    EXPECT_EQ(hash_init_keyed(&state, 0, key, 1), -1);
    EXPECT_EQ(hash_init_keyed(&state, 65, key, 1), -1);
}

// A full block waits in the state until more input proves it is not the last.
TEST(blake2b, update_keeps_the_last_block)
{
    struct step {
        size_t len, counter, fill;
    };
    for (auto [len, counter, fill] : {step{1, 0, 1}, step{128, 0, 128}, step{129, 128, 1},
                                      step{256, 128, 128}, step{257, 256, 1}}) {
        hash_state state;
        ASSERT_EQ(hash_init(&state, 64), 0);
        std::string message = vector_message(len);
        hash_update(&state, message.data(), len);
        EXPECT_EQ(state.byte_counter[0], counter) << len;
        EXPECT_EQ(state.block_fill, fill) << len;
        uint8_t out[64];
        ASSERT_EQ(hash_final(&state, out, 64), 0);
        EXPECT_EQ(state.byte_counter[0], len);
        EXPECT_EQ(state.final_flags[0], UINT64_MAX);
    }
}

TEST_P(each_variant, counter_carries_into_the_high_word)
{
    std::string message = vector_message(200);
    hash_state state;
    ASSERT_EQ(hash_init(&state, 64), 0);
    state.byte_counter[0] = UINT64_MAX - 63;
    hash_update(&state, message.data(), 200);  // one block of 128 compressed
    EXPECT_EQ(state.byte_counter[0], 64u);
    EXPECT_EQ(state.byte_counter[1], 1u);

    ASSERT_EQ(hash_init(&state, 64), 0);
    state.byte_counter[0] = UINT64_MAX - 9;
    hash_update(&state, message.data(), 10);
    uint8_t out[64];
    ASSERT_EQ(hash_final(&state, out, 64), 0);  // the final fill of 10 wraps
    EXPECT_EQ(state.byte_counter[0], 0u);
    EXPECT_EQ(state.byte_counter[1], 1u);

    ASSERT_EQ(hash_init(&state, 64), 0);
    state.byte_counter[0] = UINT64_MAX - 10;
    hash_update(&state, message.data(), 10);
    ASSERT_EQ(hash_final(&state, out, 64), 0);  // one short of wrapping
    EXPECT_EQ(state.byte_counter[0], UINT64_MAX);
    EXPECT_EQ(state.byte_counter[1], 0u);
}

}  // namespace
