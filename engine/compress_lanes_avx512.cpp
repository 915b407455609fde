// SPDX-License-Identifier: MIT
// Eight messages at once, one in each 64-bit lane of the 512-bit registers:
// register i holds word i of every message. Every rotation is one vprorq.
// The row of sixteen is two such sets of eight (engine/compress_sets.h).
#include <immintrin.h>

#include "engine/compress.h"
#include "engine/compress_lanes.h"
#include "engine/compress_sets.h"

namespace {

using words = __m512i;  // one word of each of the eight messages of a set

// The forms with a mask of every lane: the plain ones start from an
// undefined register, which g++ 12 warns about wherever they are inlined.
constexpr __mmask8 every_lane = 0xff;

// 128-bit pieces of two registers.
template <int order>
words shuffle(words low, words high)
{
    return _mm512_maskz_shuffle_i64x2(every_lane, low, high, order);
}

// Rows of eight words (a block's first or second half, one per message)
// into columns (one word of every message), in three steps of pairs: the
// even and odd words of two messages, then of four, then of all eight.
[[gnu::always_inline]] inline void transpose(const words *rows, words *columns)
{
    words pairs[8], quads[8];
    for (int i = 0; i < 4; i++) {
        pairs[i] = _mm512_maskz_unpacklo_epi64(every_lane, rows[2 * i], rows[2 * i + 1]);
        pairs[i + 4] = _mm512_maskz_unpackhi_epi64(every_lane, rows[2 * i], rows[2 * i + 1]);
    }
    for (int i = 0; i < 8; i += 2) {
        quads[i] = shuffle<_MM_SHUFFLE(2, 0, 2, 0)>(pairs[i], pairs[i + 1]);
        quads[i + 1] = shuffle<_MM_SHUFFLE(3, 1, 3, 1)>(pairs[i], pairs[i + 1]);
    }
    // quads 0 and 1 hold words 0 4 and 2 6 of messages 0 to 3, quads 2 and 3
    // those of messages 4 to 7; quads 4 to 7 the same for the odd words.
    for (int odd = 0; odd < 2; odd++)
        for (int half = 0; half < 2; half++) {
            const words &low = quads[4 * odd + half], &high = quads[4 * odd + half + 2];
            int word = 2 * half + odd;
            columns[word] = shuffle<_MM_SHUFFLE(2, 0, 2, 0)>(low, high);
            columns[word + 4] = shuffle<_MM_SHUFFLE(3, 1, 3, 1)>(low, high);
        }
}

struct vector_ops {
    using word = words;
    static constexpr int lanes = 8;
    static words add(words a, words b) { return _mm512_add_epi64(a, b); }
    static words bitxor(words a, words b) { return _mm512_xor_si512(a, b); }
    template <int n>
    static words rotr(words x)
    {
        return _mm512_maskz_ror_epi64(every_lane, x, n);
    }
    static words load(const uint64_t *lane_words) { return _mm512_load_si512(lane_words); }
    static void store(uint64_t *lane_words, words x) { _mm512_store_si512(lane_words, x); }
    static words broadcast(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static void load_messages(const uint8_t *const *blocks, words *m)
    {
        words rows[8];
        for (int half = 0; half < 2; half++) {
            for (int l = 0; l < 8; l++)
                rows[l] = _mm512_loadu_si512(blocks[l] + 64 * half);
            transpose(rows, m + 8 * half);
        }
    }
};

}  // namespace

void hash_compress_lanes_avx512(hash_lanes *lanes, const uint8_t *const *blocks)
{
    compress_sets<one_set<vector_ops>>(lanes, blocks);
}

void hash_compress_lanes_avx512_x2(hash_lanes *lanes, const uint8_t *const *blocks)
{
    compress_sets<two_sets<vector_ops>>(lanes, blocks);
}
