// SPDX-License-Identifier: MIT
// AVX-512 (F and VL) rotates 64-bit words in one instruction, so every
// rotation of G costs what an addition does. The rows stay 256-bit: the
// state of one message is four rows of four words, and wider registers would
// only add lane moves.
#include "engine/compress_rows.h"

namespace {

struct avx512_rotations {
    static row rotr32(row x) { return _mm256_ror_epi64(x, 32); }
    static row rotr24(row x) { return _mm256_ror_epi64(x, 24); }
    static row rotr16(row x) { return _mm256_ror_epi64(x, 16); }
    static row rotr63(row x) { return _mm256_ror_epi64(x, 63); }
};

}  // namespace

void hash_compress_avx512(hash_state *state, const uint8_t *blocks, size_t count,
                          uint64_t increment)
{
    compress_each<compress_rows<avx512_rotations>>(state, blocks, count, increment);
}
