// SPDX-License-Identifier: MIT
#include "engine/compress_lanes.h"

#include "engine/blake2b.h"
#include "engine/compress.h"

// Copies one message between its hash_state and column l of hash_lanes, where neighbouring array
// elements belong to other messages. The source is left unchanged, and l must be below
// hash_lanes_max.
void hash_lanes_take_up(hash_lanes *lanes, unsigned l, const hash_state &begun)
{
    for (size_t i = 0; i < 8; i++)
        lanes->chain_value[i][l] = begun.chain_value[i];
    lanes->byte_counter[0][l] = begun.byte_counter[0];
    lanes->byte_counter[1][l] = begun.byte_counter[1];
    // Only the first flag word has a place in a lane.
    lanes->last_block[l] = begun.final_flags[0];
}

void hash_lanes_count(hash_lanes *lanes, unsigned l, uint64_t amount)
{
    add_to_count(&lanes->byte_counter[0][l], &lanes->byte_counter[1][l], amount);
}

void hash_lanes_give_back(const hash_lanes &lanes, unsigned l, hash_state *state)
{
    for (size_t i = 0; i < 8; i++)
        state->chain_value[i] = lanes.chain_value[i][l];
    // The flags are not written back, so the state keeps its own.
    state->byte_counter = {lanes.byte_counter[0][l], lanes.byte_counter[1][l]};
}

void hash_lanes_digest(const hash_lanes &lanes, unsigned l, void *out, size_t digest_len)
{
    // A lane's words lie hash_lanes_max apart, so they are gathered into a contiguous array first.
    uint64_t words[8];
    for (size_t i = 0; i < 8; i++)
        words[i] = lanes.chain_value[i][l];
    hash_write_digest(words, out, digest_len);
}

// Overwrites lane `to`, so its message must already be digested or given back.
void hash_lanes_move(hash_lanes *lanes, unsigned from, unsigned to)
{
    for (size_t i = 0; i < 8; i++)
        lanes->chain_value[i][to] = lanes->chain_value[i][from];
    lanes->byte_counter[0][to] = lanes->byte_counter[0][from];
    lanes->byte_counter[1][to] = lanes->byte_counter[1][from];
    lanes->last_block[to] = lanes->last_block[from];
}
