// SPDX-License-Identifier: MIT
// The digest engine: however a message is split across hash_update calls,
// and whichever compression variant runs, the digest is the one a single
// call of the portable variant gives.
//
// Input: byte 0 picks the digest length (1 to 64), byte 1 the key length
// (0 to 64; the key is taken from the front of the message bytes), bytes 2
// to 5 seed the piece sizes, and the rest is the message.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "engine/blake2b.h"
#include "engine/compress.h"
#include "fuzz_check.h"

namespace {

constexpr size_t header_bytes = 6;

// Piece sizes around the block size are the interesting ones, and pieces
// that end exactly on a block boundary; now and then a long piece, and
// empty ones, which must not touch the data pointer.
size_t next_piece(uint32_t *seed, size_t done, size_t left)
{
    *seed ^= *seed << 13;
    *seed ^= *seed >> 17;
    *seed ^= *seed << 5;
    static constexpr size_t fixed[] = {0, 1, 2, 63, 64, 127, 128, 129, 255, 256, 257};
    uint32_t r = *seed;
    size_t piece;
    switch (r % 5) {
    case 0: piece = fixed[(r >> 3) % std::size(fixed)]; break;
    case 1: piece = (r >> 3) % 300; break;
    case 2: piece = (r >> 3) % 4096; break;
    case 3: piece = hash_block_bytes - done % hash_block_bytes; break;
    default: piece = left; break;
    }
    return piece < left ? piece : left;
}

void digest_in_pieces(uint8_t *out, size_t digest_len, const uint8_t *key, size_t key_len,
                      const uint8_t *message, size_t message_len, uint32_t seed)
{
    hash_state state;
    if (key_len > 0)
        FUZZ_CHECK(hash_init_keyed(&state, digest_len, key, key_len) == 0);
    else
        FUZZ_CHECK(hash_init(&state, digest_len) == 0);
    size_t done = 0;
    while (done < message_len) {
        size_t piece = next_piece(&seed, done, message_len - done);
        FUZZ_CHECK(hash_update(&state, piece > 0 ? message + done : nullptr, piece) == 0);
        done += piece;
    }
    FUZZ_CHECK(hash_final(&state, out, digest_len) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < header_bytes)
        return 0;
    size_t digest_len = 1 + data[0] % hash_max_digest_bytes;
    uint32_t seed;
    memcpy(&seed, data + 2, sizeof seed);
    seed |= 1;  // the generator would stay at 0
    const uint8_t *message = data + header_bytes;
    size_t message_len = size - header_bytes;
    size_t key_len = data[1] % (hash_max_key_bytes + 1);
    if (key_len > message_len)
        key_len = message_len;

    uint8_t expected[hash_max_digest_bytes];
    FUZZ_CHECK(hash_force_variant(hash_variant::portable));
    FUZZ_CHECK(hash_oneshot(expected, digest_len, message, message_len, message, key_len) == 0);

    for (const compress_variant &row : compress_variants()) {
        if (!hash_force_variant(row.variant))
            continue;
        uint8_t whole[hash_max_digest_bytes];
        uint8_t pieces[hash_max_digest_bytes];
        FUZZ_CHECK(hash_oneshot(whole, digest_len, message, message_len, message, key_len) == 0);
        digest_in_pieces(pieces, digest_len, message, key_len, message, message_len, seed);
        FUZZ_CHECK(memcmp(whole, expected, digest_len) == 0);
        FUZZ_CHECK(memcmp(pieces, expected, digest_len) == 0);
    }
    FUZZ_CHECK(hash_force_variant(hash_best_variant()));
    return 0;
}
