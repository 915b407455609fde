// SPDX-License-Identifier: MIT
// The compression with one state row per 256-bit register, for the vector
// variants, which differ only in how they rotate the 64-bit words of a row:
// each passes a struct with rotr32, rotr24, rotr16 and rotr63.
//
// For the diagonal step rows a, c and d move by lanes while b stays put: b is
// the last value each half of G produces, so moving it would put a
// permutation on the dependency chain from one half to the next. The others
// are ready early and move in its shadow.
//
// Each variant's file includes this with its own target flags. Everything
// here has internal linkage, so that no copy compiled for one processor can
// stand in for another's at link time.
#pragma once

#include <immintrin.h>
#include <utility>

#include "engine/compress.h"

namespace {

using row = __m256i;

// a + m + b, summed so that b, the value that arrives last, is added last.
// The empty asm keeps the compiler from re-associating the sum, which it
// otherwise does to put b first and lengthen the chain by one addition.
row add_message_then(row a, row m, row b)
{
    row early = _mm256_add_epi64(a, m);
    asm("" : "+x"(early));
    return _mm256_add_epi64(early, b);
}

// One half of G on all four lanes: the first rotates by 32 and 24, the
// second by 16 and 63.
template <class Rotations, bool Second>
[[gnu::always_inline]] inline void mix_half(row &a, row &b, row &c, row &d, row m)
{
    a = add_message_then(a, m, b);
    d = _mm256_xor_si256(d, a);
    d = Second ? Rotations::rotr16(d) : Rotations::rotr32(d);
    c = _mm256_add_epi64(c, d);
    b = _mm256_xor_si256(b, c);
    b = Second ? Rotations::rotr63(b) : Rotations::rotr24(b);
}

// Lane moves. A swap of the 128-bit halves has the shorter latency, so the
// move by two lanes uses it.
row lanes_from_next(row x)  // lane j takes lane j + 1
{
    return _mm256_permute4x64_epi64(x, _MM_SHUFFLE(0, 3, 2, 1));
}

row lanes_from_previous(row x)  // lane j takes lane j - 1
{
    return _mm256_permute4x64_epi64(x, _MM_SHUFFLE(2, 1, 0, 3));
}

row swap_halves(row x)  // lane j takes lane j + 2
{
    return _mm256_permute2x128_si256(x, x, 0x01);
}

// Lane j then holds a[j-1], b[j], c[j+1], d[j+2]: diagonal j-1.
[[gnu::always_inline]] inline void diagonalise(row &a, row &c, row &d)
{
    a = lanes_from_previous(a);
    c = lanes_from_next(c);
    d = swap_halves(d);
}

[[gnu::always_inline]] inline void undiagonalise(row &a, row &c, row &d)
{
    a = lanes_from_next(a);
    c = lanes_from_previous(c);
    d = swap_halves(d);
}

// The message word that lane `lane` adds in round r: column G lane, or
// diagonal G lane - 1 once diagonalised; `second` picks the second half.
constexpr int message_word(int r, bool diagonal, bool second, int lane)
{
    int g = diagonal ? 4 + (lane + 3) % 4 : lane;
    return hash_sigma[r % 10][2 * g + second];
}

// Words x and y of the message in one 128-bit register, from the registers
// p[k] holding words 2k and 2k+1: one instruction at most.
template <int X, int Y>
[[gnu::always_inline]] inline __m128i word_pair(const __m128i *p)
{
    if constexpr (X % 2 == 0 && Y == X + 1)
        return p[X / 2];
    else if constexpr (X % 2 == 0 && Y % 2 == 0)
        return _mm_unpacklo_epi64(p[X / 2], p[Y / 2]);
    else if constexpr (X % 2 == 1 && Y % 2 == 1)
        return _mm_unpackhi_epi64(p[X / 2], p[Y / 2]);
    else if constexpr (X % 2 == 0)
        return _mm_blend_epi32(p[X / 2], p[Y / 2], 0b1100);
    else
        return _mm_alignr_epi8(p[Y / 2], p[X / 2], 8);
}

template <int R, bool Diagonal, bool Second>
[[gnu::always_inline]] inline row message(const __m128i *p)
{
    constexpr int w0 = message_word(R, Diagonal, Second, 0);
    constexpr int w1 = message_word(R, Diagonal, Second, 1);
    constexpr int w2 = message_word(R, Diagonal, Second, 2);
    constexpr int w3 = message_word(R, Diagonal, Second, 3);
    return _mm256_set_m128i(word_pair<w2, w3>(p), word_pair<w0, w1>(p));
}

template <class Rotations, int R>
[[gnu::always_inline]] inline void round(row &a, row &b, row &c, row &d, const __m128i *p)
{
    mix_half<Rotations, false>(a, b, c, d, message<R, false, false>(p));
    mix_half<Rotations, true>(a, b, c, d, message<R, false, true>(p));
    diagonalise(a, c, d);
    mix_half<Rotations, false>(a, b, c, d, message<R, true, false>(p));
    mix_half<Rotations, true>(a, b, c, d, message<R, true, true>(p));
    undiagonalise(a, c, d);
}

template <class Rotations, int... R>
[[gnu::always_inline]] inline void rounds(row &a, row &b, row &c, row &d, const __m128i *p,
                                          std::integer_sequence<int, R...>)
{
    (round<Rotations, R>(a, b, c, d, p), ...);
}

row load_row(const uint64_t *words)
{
    return _mm256_loadu_si256(reinterpret_cast<const row *>(words));
}

// Two 64-bit words, from anywhere in memory.
__m128i load_pair(const void *words)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(words));
}

// One block, with the rotations of the variant that includes this.
template <class Rotations>
void compress_rows(hash_state *state, const uint8_t *block)
{
    __m128i p[8];
    for (int k = 0; k < 8; k++)
        p[k] = load_pair(block + 16 * k);

    const row h0 = load_row(&state->chain_value[0]);
    const row h1 = load_row(&state->chain_value[4]);
    row a = h0;
    row b = h1;
    row c = load_row(&hash_iv[0]);
    row d = _mm256_xor_si256(load_row(&hash_iv[4]),
                             _mm256_set_m128i(load_pair(state->final_flags.data()),
                                              load_pair(state->byte_counter.data())));

    rounds<Rotations>(a, b, c, d, p, std::make_integer_sequence<int, 12>{});

    _mm256_storeu_si256(reinterpret_cast<row *>(&state->chain_value[0]),
                        _mm256_xor_si256(h0, _mm256_xor_si256(a, c)));
    _mm256_storeu_si256(reinterpret_cast<row *>(&state->chain_value[4]),
                        _mm256_xor_si256(h1, _mm256_xor_si256(b, d)));
}

}  // namespace
