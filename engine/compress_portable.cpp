// SPDX-License-Identifier: MIT
#include <bit>
#include <cstring>

#include "engine/compress.h"

namespace {

[[gnu::always_inline]] inline void mix(uint64_t &a, uint64_t &b, uint64_t &c, uint64_t &d,
                                       uint64_t x, uint64_t y)
{
    a = a + b + x;
    d = std::rotr(d ^ a, 32);
    c = c + d;
    b = std::rotr(b ^ c, 24);
    a = a + b + y;
    d = std::rotr(d ^ a, 16);
    c = c + d;
    b = std::rotr(b ^ c, 63);
}

// The columns, then the diagonals. R is a constant, so each message index
// below is a constant too.
template <int R>
[[gnu::always_inline]] inline void round(uint64_t *v, const uint64_t *m)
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

void compress_block(hash_state *state, const uint8_t *block)
{
    uint64_t m[16];
    for (int i = 0; i < 16; i++)
        m[i] = load_le64(block + 8 * i);

    uint64_t v[16];
    for (int i = 0; i < 8; i++) {
        v[i] = state->chain_value[i];
        v[i + 8] = hash_iv[i];
    }
    v[12] ^= state->byte_counter[0];
    v[13] ^= state->byte_counter[1];
    v[14] ^= state->final_flags[0];
    v[15] ^= state->final_flags[1];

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
        state->chain_value[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

void hash_compress_portable(hash_state *state, const uint8_t *blocks, size_t count,
                            uint64_t increment)
{
    compress_each<compress_block>(state, blocks, count, increment);
}
