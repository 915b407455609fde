// SPDX-License-Identifier: MIT
// The compression function F, the constants it shares with the
// initialisation, and the table of its variants. Every variant has the same
// signature and differs only by its suffix; hash_compress calls the one
// chosen for this processor.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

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

// The files of the variants built for particular processors include this
// header too, each with its own target flags. A function defined here with
// external linkage could then be compiled with one variant's instructions and
// chosen by the linker for every caller, so the helpers below are static.

// Message, parameter and output words are little-endian on every host.
static inline uint64_t load_le64(const uint8_t *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

static inline void store_le64(uint8_t *p, uint64_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    memcpy(p, &word, sizeof word);
}

// The 128-bit byte count: a carry out of the low word goes to the high word.
static inline void add_to_count(uint64_t *low, uint64_t *high, uint64_t amount)
{
    *low += amount;
    if (*low < amount)
        (*high)++;
}

static inline void add_to_counter(hash_state *state, uint64_t amount)
{
    add_to_count(&state->byte_counter[0], &state->byte_counter[1], amount);
}

// The first digest_len bytes of the chaining value `words`, as hash_final
// writes a digest.
void hash_write_digest(const uint64_t *words, void *out, size_t digest_len);

// The loop of a variant that compresses one block at a time.
template <void (*compress_block)(hash_state *, const uint8_t *)>
static inline void compress_each(hash_state *state, const uint8_t *blocks, size_t count,
                                 uint64_t increment)
{
    for (size_t i = 0; i < count; i++) {
        add_to_counter(state, increment);
        compress_block(state, blocks + i * hash_block_bytes);
    }
}

// Compresses `count` consecutive 128-byte blocks into the state's chaining
// value. Before each block it adds `increment` to the byte counter: 128 for
// the blocks absorbed along the way, the fill of the last block (with the
// final flag set) at the end. The final flags are used as they stand.
void hash_compress(hash_state *state, const uint8_t *blocks, size_t count, uint64_t increment);

// Every variant does what hash_compress does.
void hash_compress_portable(hash_state *state, const uint8_t *blocks, size_t count,
                            uint64_t increment);
void hash_compress_scalar_x86_64(hash_state *state, const uint8_t *blocks, size_t count,
                                 uint64_t increment);
void hash_compress_avx2(hash_state *state, const uint8_t *blocks, size_t count,
                        uint64_t increment);
void hash_compress_avx512(hash_state *state, const uint8_t *blocks, size_t count,
                          uint64_t increment);

// The variants this build holds, in the order of the table (compress.cpp).
// A variant the build leaves out has neither a value here nor a row there.
enum class hash_variant {
    portable,
#ifdef GRAVIK_COMPRESS_SCALAR_X86_64
    scalar_x86_64,
#endif
#ifdef GRAVIK_COMPRESS_AVX2
    avx2,
#endif
#ifdef GRAVIK_COMPRESS_AVX512
    avx512,
#endif
#ifdef GRAVIK_COMPRESS_AVX2_LANES
    avx2_lanes,
    avx2_lanes_x2,
#endif
#ifdef GRAVIK_COMPRESS_AVX512_LANES
    avx512_lanes,
    avx512_lanes_x2,
#endif
    count,  // not a variant: the number of them
};

struct hash_lanes;  // engine/compress_lanes.h

// One row of the table, of one of two kinds: a variant that compresses one
// message at a time (`compress`), which hash_compress can use, or one that
// compresses several side by side, one block of each in a lane
// (`compress_lanes`, engine/compress_lanes.h).
struct compress_variant {
    hash_variant variant;
    const char *name;
    void (*compress)(hash_state *state, const uint8_t *blocks, size_t count,
                     uint64_t increment);  // null in a row of lanes
    void (*compress_lanes)(hash_lanes *lanes,
                           const uint8_t *const *blocks);  // null in a row of one message
    unsigned lanes;  // messages compressed at once
    // Whether this processor has the instructions and the operating system
    // saves the registers the variant uses.
    bool (*runs_here)();
    // For a row of lanes, the row of half as many that goes on with its
    // messages once only that many are left, in its first lanes; count: none.
    hash_variant narrower = hash_variant::count;
};

// Every row of the table, indexed by hash_variant.
std::span<const compress_variant> compress_variants();

// The row's narrower row (see compress_variant), or null.
const compress_variant *hash_narrower_lanes(const compress_variant &row);

// The variant hash_compress settles on at its first use: of those that were
// built in and that this processor and operating system can run, the one
// that compressed the same few blocks fastest.
hash_variant hash_best_variant();

// The row of lanes that is fastest per message on the processor that runs
// it, timed on a few blocks at its first use beside the variant
// hash_compress uses; null when none runs here or none beats that variant.
const compress_variant *hash_best_lanes();

// For tests and benchmarks: makes hash_compress use this variant from now
// on. Returns false, changing nothing, when it cannot run here or is a row
// of lanes.
bool hash_force_variant(hash_variant variant);

// For tests: the variant hash_compress goes to now, or none while it has yet
// to pick one (before its first compression, unless one was forced).
std::optional<hash_variant> hash_variant_in_use();
