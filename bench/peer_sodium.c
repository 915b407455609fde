/* SPDX-License-Identifier: MIT */
/* A speed peer for compare_tools.py: the BLAKE2b-512 digest of each file
 * named, with libsodium, read in 32 KiB pieces as gravik reads, printed as
 * the digest, two blanks and the name. */
#include <sodium.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    static unsigned char piece[32768];
    int status = 0;
    if (sodium_init() < 0)
        return 1;
    for (int i = 1; i < argc; i++) {
        FILE *f = fopen(argv[i], "rb");
        if (f == NULL) {
            perror(argv[i]);
            status = 1;
            continue;
        }
        crypto_generichash_state state;
        unsigned char digest[64];
        size_t got;
        crypto_generichash_init(&state, NULL, 0, sizeof digest);
        while ((got = fread(piece, 1, sizeof piece, f)) > 0)
            crypto_generichash_update(&state, piece, got);
        fclose(f);
        crypto_generichash_final(&state, digest, sizeof digest);
        for (size_t k = 0; k < sizeof digest; k++)
            printf("%02x", digest[k]);
        printf("  %s\n", argv[i]);
    }
    return status;
}
