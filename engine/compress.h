// SPDX-License-Identifier: MIT
// The compression function F and the constants it shares with the
// initialisation. Every variant has the same signature and differs only by
// its suffix; hash_compress calls the one chosen for this processor.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/blake2b.h"

inline constexpr std::array<uint64_t, 8> hash_iv = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// Message word order of each round; rounds 10 and 11 reuse rows 0 and 1.
// Only ever indexed by constants, so the lookups fold away.
inline constexpr uint8_t hash_sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Message, parameter and output words are little-endian on every host.
inline uint64_t load_le64(const uint8_t *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

inline void store_le64(uint8_t *p, uint64_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    memcpy(p, &word, sizeof word);
}

// Compresses one 128-byte block into the state's chaining value, using the
// state's byte counter and final flags as they stand.
void hash_compress(hash_state *state, const uint8_t *block);

void hash_compress_portable(hash_state *state, const uint8_t *block);
void hash_compress_avx2(hash_state *state, const uint8_t *block);

enum class hash_variant { portable, avx2 };

// The variant hash_compress settles on at its first use: the fastest one
// that was built in and that this processor and operating system can run.
hash_variant hash_best_variant();

// For tests and benchmarks: makes hash_compress use this variant from now
// on. Returns false, changing nothing, when it cannot run here.
bool hash_force_variant(hash_variant variant);

// For tests: the variant hash_compress goes to now, or none while it has yet
// to pick one (before its first compression, unless one was forced).
std::optional<hash_variant> hash_variant_in_use();
