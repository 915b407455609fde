#include "engine/blake2b.h"

// Stand-in until the engine lands.
int hash_init(hash_state *, size_t) { return -1; }
int hash_init_params(hash_state *, const param_block *) { return 0; }
int hash_init_keyed(hash_state *, size_t, const void *, size_t) { return -1; }
int hash_update(hash_state *, const void *, size_t) { return 0; }
int hash_final(hash_state *, void *, size_t) { return -1; }
int hash_oneshot(void *, size_t, const void *, size_t, const void *, size_t) { return -1; }
