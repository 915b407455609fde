// SPDX-License-Identifier: MIT
// Four messages at once, one in each 64-bit lane of the 256-bit registers:
// register i holds word i of every message.
#include <immintrin.h>

#include "engine/compress.h"
#include "engine/compress_lanes.h"

namespace {

using words = __m256i;  // one word of each of the four messages

words rotr32(words x)
{
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}

words rotr24(words x)
{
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
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

[[gnu::always_inline]] inline void mix(words &a, words &b, words &c, words &d, words x, words y)
{
    a = _mm256_add_epi64(_mm256_add_epi64(a, x), b);
    d = rotr32(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = rotr24(_mm256_xor_si256(b, c));
    a = _mm256_add_epi64(_mm256_add_epi64(a, y), b);
    d = rotr16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = rotr63(_mm256_xor_si256(b, c));
}

// The columns, then the diagonals; R is a constant, so every index is.
template <int R>
[[gnu::always_inline]] inline void round(words *v, const words *m)
{
    constexpr const uint8_t *s = hash_sigma[R % 10];
    mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// Four rows of four words (a quarter of each message's block) into four
// columns (one word of every message).
void transpose(const words *rows, words *columns)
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

words load(const uint64_t *lane_words)
{
    return _mm256_load_si256(reinterpret_cast<const words *>(lane_words));
}

void store(uint64_t *lane_words, words x)
{
    _mm256_store_si256(reinterpret_cast<words *>(lane_words), x);
}

}  // namespace

void hash_compress_lanes_avx2(hash_lanes *lanes, const uint8_t *const *blocks)
{
    words rows[4], m[16];
    for (int quarter = 0; quarter < 4; quarter++) {
        for (int l = 0; l < 4; l++)
            rows[l] = _mm256_loadu_si256(reinterpret_cast<const words *>(blocks[l] + 32 * quarter));
        transpose(rows, m + 4 * quarter);
    }
    words v[16];
    for (int i = 0; i < 8; i++) {
        v[i] = load(lanes->chain_value[i]);
        v[i + 8] = _mm256_set1_epi64x(static_cast<long long>(hash_iv[i]));
    }
    v[12] = _mm256_xor_si256(v[12], load(lanes->byte_counter[0]));
    v[13] = _mm256_xor_si256(v[13], load(lanes->byte_counter[1]));
    v[14] = _mm256_xor_si256(v[14], load(lanes->final_flag));

    round<0>(v, m);
    round<1>(v, m);
    round<2>(v, m);
    round<3>(v, m);
    round<4>(v, m);
    round<5>(v, m);
    round<6>(v, m);
    round<7>(v, m);
    round<8>(v, m);
    round<9>(v, m);
    round<10>(v, m);
    round<11>(v, m);

    for (int i = 0; i < 8; i++)
        store(lanes->chain_value[i],
              _mm256_xor_si256(load(lanes->chain_value[i]), _mm256_xor_si256(v[i], v[i + 8])));
}
