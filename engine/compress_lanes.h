// SPDX-License-Identifier: MIT
// Compressing several messages at once: one block of each per call, each
// message in a lane of the vector registers with its own chaining value,
// byte counter and final flag. A message keeps only one lane of a vector
// unit busy, since every step of the compression waits for the one before;
// messages side by side fill the others.
#pragma once

#include <cstddef>
#include <cstdint>


// The most lanes any variant has.
inline constexpr size_t hash_lanes_max = 16;

// The states of the messages in the lanes, word by word: chain_value[i][l]
// is word i of lane l's chaining value. A lane's byte counter and final
// flag are what hash_state holds for one message, set by the caller before
// each call.
struct alignas(64) hash_lanes {
    uint64_t chain_value[8][hash_lanes_max];
    uint64_t byte_counter[2][hash_lanes_max];  // low words, then high words
    uint64_t last_block[hash_lanes_max];       // 0, or all ones for the last block
};

struct hash_state;

// The steps of one message, for a message in a lane: lane l takes up the
// message of a state begun with hash_init or hash_init_keyed (a key block
// still waits in the state's block, for the caller to compress first);
// counts bytes before a block, as hash_compress counts them; gives the
// message back to the state, to go on one message at a time; and writes
// the digest of a message whose last block is compressed, as hash_final
// writes it.
void hash_lanes_take_up(hash_lanes *lanes, unsigned l, const hash_state &begun);
void hash_lanes_count(hash_lanes *lanes, unsigned l, uint64_t amount);
void hash_lanes_give_back(const hash_lanes &lanes, unsigned l, hash_state *state);
void hash_lanes_digest(const hash_lanes &lanes, unsigned l, void *out, size_t digest_len);

// Moves the message of lane `from` to lane `to`, so that a narrower row
// can go on with it.
void hash_lanes_move(hash_lanes *lanes, unsigned from, unsigned to);

// Compresses blocks[l], 128 bytes, into lane l, for every lane the variant
// has. A lane with no message of its own is given any block and its state
// is left to be ignored.
void hash_compress_lanes_avx2(hash_lanes *lanes, const uint8_t *const *blocks);       // 4 lanes
void hash_compress_lanes_avx2_x2(hash_lanes *lanes, const uint8_t *const *blocks);    // 8 lanes
void hash_compress_lanes_avx512(hash_lanes *lanes, const uint8_t *const *blocks);     // 8 lanes
void hash_compress_lanes_avx512_x2(hash_lanes *lanes, const uint8_t *const *blocks);  // 16 lanes
