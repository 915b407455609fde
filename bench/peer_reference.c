/* SPDX-License-Identifier: MIT */
/* A speed peer for compare_tools.py: the BLAKE2b-512 digest of each file
 * named, with the reference BLAKE2 library as Debian builds it, read in
 * 32 KiB pieces as gravik reads, printed as the digest, two blanks and the
 * name. */
#include <blake2.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    static unsigned char piece[32768];
    int status = 0;
    for (int i = 1; i < argc; i++) {
        FILE *f = fopen(argv[i], "rb");
        if (f == NULL) {
            perror(argv[i]);
            status = 1;
            continue;
        }
        blake2b_state state;
        unsigned char digest[BLAKE2B_OUTBYTES];
        size_t got;
        blake2b_init(&state, sizeof digest);
        while ((got = fread(piece, 1, sizeof piece, f)) > 0)
            blake2b_update(&state, piece, got);
        fclose(f);
        blake2b_final(&state, digest, sizeof digest);
        for (size_t k = 0; k < sizeof digest; k++)
            printf("%02x", digest[k]);
        printf("  %s\n", argv[i]);
    }
    return status;
}
