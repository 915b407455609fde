// SPDX-License-Identifier: MIT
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

// The same at a digest length of its own, for a file whose turn comes after
// later list lines have set digest_bits.
bool hash_named_file_at(const char *name, unsigned char *digest, size_t digest_len,
                        bool *missing);

// Hashes a named file (never "-") with plain system calls, touching no
// process-wide state and printing nothing, so that a worker thread can run
// it. Returns 0 or the errno of the first failure; *before_reading tells
// that nothing was read yet (the buffer or the open failed).
int hash_file_quietly(const char *name, unsigned char *digest, size_t digest_len,
                      bool *before_reading);

// What hash_named_file returns and reports once hashing has ended with
// `failure` (0 for none): a file missing at the open is passed over under
// --ignore-missing, anything else gets its one diagnostic.
bool settle_hash_result(const char *name, int failure, bool at_open, bool *missing);

// 0 with the digest of everything up to the end of the stream, or -1 with
// errno set and digest untouched.
int hash_stream(FILE *stream, unsigned char *digest, size_t digest_len);
