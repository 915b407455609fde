// SPDX-License-Identifier: MIT
#include <bit>
#include <cstring>

#include "engine/compress.h"
#include "engine/compress_rounds.h"

namespace {

struct scalar_ops {
    static uint64_t add(uint64_t a, uint64_t b) { return a + b; }
    static uint64_t bitxor(uint64_t a, uint64_t b) { return a ^ b; }
    template <int n>
    static uint64_t rotr(uint64_t x)
    {
        return std::rotr(x, n);
    }
};

// Only the chaining value is written back. The counter and the flags are read as they stand, so
// they must already be right for this block.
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

    twelve_rounds<scalar_ops>(v, m);

    // The rounds have overwritten v[0] to v[7], so the chaining value from before the block comes
    // from the state, where each word is still unchanged until its turn here.
    for (int i = 0; i < 8; i++)
        state->chain_value[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

void hash_compress_portable(hash_state *state, const uint8_t *blocks, size_t count,
                            uint64_t increment)
{
    compress_each<compress_block>(state, blocks, count, increment);
}
