// SPDX-License-Identifier: MIT
// Eight messages at once, one in each 64-bit lane of the 512-bit registers:
// register i holds word i of every message. Every rotation is one vprorq.
// The row of sixteen is two such sets of eight (engine/compress_sets.h).
#include <immintrin.h>

#include "engine/compress.h"
#include "engine/compress_lanes.h"
#include "engine/compress_rounds.h"
#include "engine/compress_sets.h"

namespace {

using words = __m512i;  // one word of each of the eight messages of a set

// The forms with a mask of every lane: the plain ones start from an
// undefined register, which g++ 12 warns about wherever they are inlined.
constexpr __mmask8 every_lane = 0xff;

struct vector_ops {
    using word = words;
    static words add(words a, words b) { return _mm512_add_epi64(a, b); }
    static words bitxor(words a, words b) { return _mm512_xor_si512(a, b); }
    template <int n>
    static words rotr(words x)
    {
        return _mm512_maskz_ror_epi64(every_lane, x, n);
    }
};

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

// Lanes 8s to 8s + 7 are set s.
template <typename ops>
void compress_sets(hash_lanes *lanes, const uint8_t *const *blocks)
{
    words m_of[ops::sets][16], v_of[ops::sets][16];
    for (int s = 0; s < ops::sets; s++) {
        words rows[8];
        for (int half = 0; half < 2; half++) {
            for (int l = 0; l < 8; l++)
                rows[l] = _mm512_loadu_si512(blocks[8 * s + l] + 64 * half);
            transpose(rows, m_of[s] + 8 * half);
        }
        words *v_set = v_of[s];
        for (int i = 0; i < 8; i++) {
            v_set[i] = _mm512_load_si512(lanes->chain_value[i] + 8 * s);
            v_set[i + 8] = _mm512_set1_epi64(static_cast<long long>(hash_iv[i]));
        }
        v_set[12] = _mm512_xor_si512(v_set[12], _mm512_load_si512(lanes->byte_counter[0] + 8 * s));
        v_set[13] = _mm512_xor_si512(v_set[13], _mm512_load_si512(lanes->byte_counter[1] + 8 * s));
        v_set[14] = _mm512_xor_si512(v_set[14], _mm512_load_si512(lanes->last_block + 8 * s));
    }
    typename ops::word m[16], v[16];
    for (int i = 0; i < 16; i++) {
        m[i] = ops::join(m_of, i);
        v[i] = ops::join(v_of, i);
    }

    twelve_rounds<ops>(v, m);

    for (int s = 0; s < ops::sets; s++)
        for (int i = 0; i < 8; i++) {
            uint64_t *chain = lanes->chain_value[i] + 8 * s;
            words mixed = _mm512_xor_si512(ops::part(v[i], s), ops::part(v[i + 8], s));
            _mm512_store_si512(chain, _mm512_xor_si512(_mm512_load_si512(chain), mixed));
        }
}

}  // namespace

void hash_compress_lanes_avx512(hash_lanes *lanes, const uint8_t *const *blocks)
{
    compress_sets<one_set<vector_ops>>(lanes, blocks);
}

void hash_compress_lanes_avx512_x2(hash_lanes *lanes, const uint8_t *const *blocks)
{
    compress_sets<two_sets<vector_ops>>(lanes, blocks);
}
