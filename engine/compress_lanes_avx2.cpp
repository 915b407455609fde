// SPDX-License-Identifier: MIT
// Four messages at once, one in each 64-bit lane of the 256-bit registers:
// register i holds word i of every message. The row of eight is two such
// sets of four (engine/compress_sets.h).
#include <immintrin.h>

#include "engine/compress.h"
#include "engine/compress_lanes.h"
#include "engine/compress_sets.h"

namespace {

using words = __m256i;  // one word of each of the four messages of a set

words rotr32(words x)
{
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}

words rotr24(words x)
{
    // Result byte j takes byte (j + 3) mod 8 of the same word, so byte 0 gets bits 24 to 31. The
    // pattern is given twice because the shuffle indexes each 128-bit half by itself.
    const words bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,
                                         3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, bytes);
}

words rotr16(words x)
{
    const words bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,
                                         2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, bytes);
}

words rotr63(words x)
{
    // A right rotation by 63 is a left one by 1: x + x moves the bits up and drops the top one,
    // which the shift brings down to bit 0. The two share no set bits, so the exclusive or joins
    // them.
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// Four rows of four words (a quarter of each message's block) into four
// columns (one word of every message).
[[gnu::always_inline]] inline void transpose(const words *rows, words *columns)
{
    words even01 = _mm256_unpacklo_epi64(rows[0], rows[1]);  // words 0 and 2
    words odd01 = _mm256_unpackhi_epi64(rows[0], rows[1]);   // words 1 and 3
    words even23 = _mm256_unpacklo_epi64(rows[2], rows[3]);
    words odd23 = _mm256_unpackhi_epi64(rows[2], rows[3]);
    columns[0] = _mm256_permute2x128_si256(even01, even23, 0x20);
    columns[1] = _mm256_permute2x128_si256(odd01, odd23, 0x20);
    columns[2] = _mm256_permute2x128_si256(even01, even23, 0x31);
    columns[3] = _mm256_permute2x128_si256(odd01, odd23, 0x31);
}

struct vector_ops {
    using word = words;
    static constexpr int lanes = 4;
    static words add(words a, words b) { return _mm256_add_epi64(a, b); }
    static words bitxor(words a, words b) { return _mm256_xor_si256(a, b); }
    template <int n>
    static words rotr(words x)
    {
        if constexpr (n == 32)
            return rotr32(x);
        else if constexpr (n == 24)
            return rotr24(x);
        else if constexpr (n == 16)
            return rotr16(x);
        else
            return rotr63(x);
    }
    static words load(const uint64_t *lane_words)
    {
        return _mm256_load_si256(reinterpret_cast<const words *>(lane_words));
    }
    static void store(uint64_t *lane_words, words x)
    {
        _mm256_store_si256(reinterpret_cast<words *>(lane_words), x);
    }
    static words broadcast(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    static void load_messages(const uint8_t *const *blocks, words *m)
    {
        words rows[4];
        for (int quarter = 0; quarter < 4; quarter++) {
            for (int l = 0; l < 4; l++)
                rows[l] =
                    _mm256_loadu_si256(reinterpret_cast<const words *>(blocks[l] + 32 * quarter));
            transpose(rows, m + 4 * quarter);
        }
    }
};

}  // namespace

void hash_compress_lanes_avx2(hash_lanes *lanes, const uint8_t *const *blocks)
{
    compress_sets<one_set<vector_ops>>(lanes, blocks);
}

void hash_compress_lanes_avx2_x2(hash_lanes *lanes, const uint8_t *const *blocks)
{
    compress_sets<two_sets<vector_ops>>(lanes, blocks);
}
