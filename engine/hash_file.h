// Turning one operand (a file name, or "-" for standard input) into digest
// bytes at the current digest length.
#pragma once

#include <cstddef>
#include <cstdio>

// Only the exact name "-" means standard input; "--" or "dir/-" are files.
bool is_stdin_name(const char *name);

// True with digest_bits / 8 bytes in digest; true with *missing set for a
// nonexistent file under --ignore-missing; false after one diagnostic.
bool hash_named_file(const char *name, unsigned char *digest, bool *missing);

// 0 with the digest of everything up to the end of the stream, or -1 with
// errno set and digest untouched.
int hash_stream(FILE *stream, unsigned char *digest, size_t digest_len);
