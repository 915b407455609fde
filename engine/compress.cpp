#include "engine/compress.h"

void hash_compress(hash_state *state, const uint8_t *block)
{
    hash_compress_portable(state, block);
}
