// SPDX-License-Identifier: MIT
// A speed peer for compare_tools.py: the BLAKE2b-512 digest of each file
// named, read in 32 KiB pieces as gravik reads, printed as the digest, two
// blanks and the name. Built twice: with PEER_SODIUM on libsodium, without
// it on the reference BLAKE2 library as Debian builds it.
#include <stdio.h>

#ifdef PEER_SODIUM
#include <sodium.h>
typedef crypto_generichash_state peer_state;
#define peer_setup() (sodium_init() < 0 ? -1 : 0)
#define peer_init(s, n) crypto_generichash_init((s), NULL, 0, (n))
#define peer_update(s, p, n) crypto_generichash_update((s), (p), (n))
#define peer_final(s, out, n) crypto_generichash_final((s), (out), (n))
#else
#include <blake2.h>
typedef blake2b_state peer_state;
#define peer_setup() 0
#define peer_init(s, n) blake2b_init((s), (n))
#define peer_update(s, p, n) blake2b_update((s), (p), (n))
#define peer_final(s, out, n) blake2b_final((s), (out), (n))
#endif

int main(int argc, char **argv)
{
    static unsigned char piece[32768];
    int status = 0;
    if (peer_setup() != 0)
        return 1;
    for (int i = 1; i < argc; i++) {
        FILE *f = fopen(argv[i], "rb");
        if (f == NULL) {
            perror(argv[i]);
            status = 1;
            continue;
        }
        peer_state state;
        unsigned char digest[64];
        size_t got;
        peer_init(&state, sizeof digest);
        while ((got = fread(piece, 1, sizeof piece, f)) > 0)
            peer_update(&state, piece, got);
        if (ferror(f)) {
            perror(argv[i]);
            status = 1;
        }
        fclose(f);
        peer_final(&state, digest, sizeof digest);
        for (size_t k = 0; k < sizeof digest; k++)
            printf("%02x", digest[k]);
        printf("  %s\n", argv[i]);
    }
    return status;
}
