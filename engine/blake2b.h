// SPDX-License-Identifier: MIT
// BLAKE2b (RFC 7693): digests of 1 to 64 bytes over input given in pieces.
// Every function returns 0, or -1 when it rejects its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t hash_block_bytes = 128;
inline constexpr size_t hash_max_digest_bytes = 64;
inline constexpr size_t hash_max_key_bytes = 64;
inline constexpr uint64_t hash_max_digest_bits = 8 * hash_max_digest_bytes;

// The name checksum lines, messages and the help text give the algorithm.
inline constexpr char hash_algorithm_name[] = "BLAKE2b";

struct hash_state {
    std::array<uint64_t, 8> chain_value;
    std::array<uint64_t, 2> byte_counter;  // low word first
    std::array<uint64_t, 2> final_flags;   // 0 or all ones each
    std::array<uint8_t, hash_block_bytes> block;
    size_t block_fill;
    size_t digest_len;
    uint8_t last_node_flag;
};

// The 64-byte parameter block; multi-byte fields are little-endian.
struct param_block {
    uint8_t digest_length;         // 0
    uint8_t key_length;            // 1
    uint8_t fanout;                // 2
    uint8_t depth;                 // 3
    uint8_t leaf_length[4];        // 4
    uint8_t node_offset[8];        // 8
    uint8_t node_depth;            // 16
    uint8_t inner_length;          // 17
    uint8_t reserved[14];          // 18
    uint8_t salt[16];              // 32
    uint8_t personalisation[16];   // 48
};
static_assert(sizeof(param_block) == 64);

int hash_init(hash_state *state, size_t digest_len);
int hash_init_params(hash_state *state, const param_block *params);
int hash_init_keyed(hash_state *state, size_t digest_len, const void *key, size_t key_len);
int hash_update(hash_state *state, const void *data, size_t len);
int hash_final(hash_state *state, void *out, size_t out_size);
int hash_oneshot(void *out, size_t digest_len, const void *data, size_t data_len,
                 const void *key, size_t key_len);

// memset, called through a pointer read anew at every use, so that the
// compiler cannot drop the wipe of a key, or of what holds one, that is not
// read again.
extern void *(*volatile const wipe_memset)(void *, int, size_t);
