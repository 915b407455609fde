// SPDX-License-Identifier: MIT
// Turning one operand (a file name, or "-" for standard input) into digest
// bytes at the current digest length.
#pragma once

#include <cstddef>
#include <cstdio>

#include "driver/globals.h"

// Only the exact name "-" means standard input; "--" or "dir/-" are files.
bool is_stdin_name(const char *name);

// True with digest_bits / 8 bytes in digest; true with *missing set for a
// nonexistent file under --ignore-missing; false after one diagnostic.
bool hash_named_file(const char *name, unsigned char *digest, bool *missing);

// The same at a digest length of its own, for a file whose turn comes after
// later list lines have set digest_bits.
bool hash_named_file_at(const char *name, unsigned char *digest, size_t digest_len,
                        bool *missing);

// Files are read in pieces of this size.
inline constexpr size_t hash_read_buffer_bytes = 32768;

// Hashes a named file (never "-") ahead of its turn, on a worker thread:
// plain system calls into the caller's buffer of hash_read_buffer_bytes,
// no process-wide state, nothing printed. Only a regular file that is none
// of `own` is read. For anything else, or a file that cannot be opened or
// would make its reader wait, this returns false: the file is left to the
// thread that prints, to hash at its turn. Otherwise true, with *failure 0
// or the errno of a failed read or close.
bool hash_file_ahead(const char *name, const own_files &own, unsigned char *buffer,
                     unsigned char *digest, size_t digest_len, int *failure);

// What hash_named_file returns and reports once hashing has ended with
// `failure` (0 for none): a file missing at the open is passed over under
// --ignore-missing, anything else gets its one diagnostic.
bool settle_hash_result(const char *name, int failure, bool at_open, bool *missing);

// 0 with the digest of everything up to the end of the stream, or -1 with
// errno set and digest untouched.
int hash_stream(FILE *stream, unsigned char *digest, size_t digest_len);
