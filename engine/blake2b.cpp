// SPDX-License-Identifier: MIT
#include "engine/blake2b.h"

#include <bit>
#include <cstring>

#include "engine/compress.h"

// Read through a volatile access at every use, so the compiler cannot prove
// the target is memset and drop a wipe of memory that is not read again.
void *(*volatile const wipe_memset)(void *, int, size_t) = memset;

namespace {

bool valid_length(size_t len, size_t max)
{
    return len >= 1 && len <= max;
}

// Sequential hashing: fanout and depth 1, everything past byte 3 zero.
param_block sequential_params(size_t digest_len, size_t key_len)
{
    param_block params{};
    params.digest_length = static_cast<uint8_t>(digest_len);
    params.key_length = static_cast<uint8_t>(key_len);
    params.fanout = 1;
    params.depth = 1;
    return params;
}

}  // namespace

int hash_init_params(hash_state *state, const param_block *params)
{
    // Beyond 64 the output copy in hash_final would read past the chaining value.
    if (!valid_length(params->digest_length, hash_max_digest_bytes))
        return -1;
    *state = hash_state{};
    const auto *bytes = reinterpret_cast<const uint8_t *>(params);
    for (size_t i = 0; i < 8; i++)
        state->chain_value[i] = hash_iv[i] ^ load_le64(bytes + 8 * i);
    state->digest_len = params->digest_length;
    return 0;
}

int hash_init(hash_state *state, size_t digest_len)
{
    if (!valid_length(digest_len, hash_max_digest_bytes))
        return -1;
    param_block params = sequential_params(digest_len, 0);
    return hash_init_params(state, &params);
}

// The key, padded with zeros to a whole block, is the first block of the
// message; it is held back like any other input until more follows.
int hash_init_keyed(hash_state *state, size_t digest_len, const void *key, size_t key_len)
{
    if (!valid_length(digest_len, hash_max_digest_bytes) ||
        !valid_length(key_len, hash_max_key_bytes) || key == nullptr)
        return -1;
    param_block params = sequential_params(digest_len, key_len);
    hash_init_params(state, &params);
    uint8_t key_block[hash_block_bytes] = {};
    memcpy(key_block, key, key_len);
    hash_update(state, key_block, sizeof key_block);
    wipe_memset(key_block, 0, sizeof key_block);
    return 0;
}

// The last 1 to 128 bytes always stay in the block, because only
// hash_final knows which compression is the last one.
int hash_update(hash_state *state, const void *data, size_t len)
{
    if (len == 0)
        return 0;
    const auto *in = static_cast<const uint8_t *>(data);
    size_t free = hash_block_bytes - state->block_fill;
    if (len <= free) {
        memcpy(state->block.data() + state->block_fill, in, len);
        state->block_fill += len;
        return 0;
    }
    memcpy(state->block.data() + state->block_fill, in, free);
    state->block_fill = 0;
    hash_compress(state, state->block.data(), 1, hash_block_bytes);
    in += free;
    len -= free;
    // Every whole block but the last is compressed where it lies, in one call.
    size_t whole = (len - 1) / hash_block_bytes;
    hash_compress(state, in, whole, hash_block_bytes);
    in += whole * hash_block_bytes;
    len -= whole * hash_block_bytes;
    memcpy(state->block.data(), in, len);
    state->block_fill = len;
    return 0;
}

int hash_final(hash_state *state, void *out, size_t out_size)
{
    if (out == nullptr || out_size < state->digest_len || state->final_flags[0] != 0)
        return -1;
    if (state->last_node_flag != 0)
        state->final_flags[1] = ~uint64_t{0};
    state->final_flags[0] = ~uint64_t{0};
    memset(state->block.data() + state->block_fill, 0, hash_block_bytes - state->block_fill);
    hash_compress(state, state->block.data(), 1, state->block_fill);

    hash_write_digest(state->chain_value.data(), out, state->digest_len);
    return 0;
}

void hash_write_digest(const uint64_t *words, void *out, size_t digest_len)
{
    uint8_t full[hash_max_digest_bytes];
    for (size_t i = 0; i < 8; i++)
        store_le64(full + 8 * i, words[i]);
    memcpy(out, full, digest_len);
    wipe_memset(full, 0, sizeof full);
}

int hash_oneshot(void *out, size_t digest_len, const void *data, size_t data_len,
                 const void *key, size_t key_len)
{
    if ((data == nullptr && data_len > 0) || out == nullptr || (key == nullptr && key_len > 0) ||
        !valid_length(digest_len, hash_max_digest_bytes) || key_len > hash_max_key_bytes)
        return -1;
    hash_state state;
    int init = key_len > 0 ? hash_init_keyed(&state, digest_len, key, key_len)
                           : hash_init(&state, digest_len);
    if (init != 0)
        return -1;
    hash_update(&state, data, data_len);
    hash_final(&state, out, digest_len);
    return 0;
}
