// SPDX-License-Identifier: MIT
// AVX2 has no 64-bit rotation: by 32 is a swap of the halves of each word, by
// 24 and 16 a byte shuffle, and by 63 a shift, an addition and an exclusive or.
#include "engine/compress_rows.h"

namespace {

struct avx2_rotations {
    static row rotr32(row x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }

    static row rotr24(row x)
    {
        const row bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,
                                           3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
        return _mm256_shuffle_epi8(x, bytes);
    }

    static row rotr16(row x)
    {
        const row bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,
                                           2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
        return _mm256_shuffle_epi8(x, bytes);
    }

    static row rotr63(row x)
    {
        return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
    }
};

}  // namespace

void hash_compress_avx2(hash_state *state, const uint8_t *blocks, size_t count, uint64_t increment)
{
    compress_each<compress_rows<avx2_rotations>>(state, blocks, count, increment);
}
