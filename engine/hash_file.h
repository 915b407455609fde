// SPDX-License-Identifier: MIT
// Turning one operand (a file name, or "-" for standard input) into digest
// bytes at the current digest length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "driver/globals.h"
#include "engine/blake2b.h"
#include "engine/file_identity.h"

struct file_job;
struct hash_window;

// Only the exact name "-" means standard input; "--" or "dir/-" are files.
bool is_stdin_name(const char *name);

// The key of a keyed run, where the run keeps it. Only this view travels
// with a file, so that the key is copied into nothing but the hash states
// begun with it. len 0: no key.
struct hash_key {
    const unsigned char *bytes;
    size_t len;
};

// Begins a state at digest_len bytes, keyed when `key` holds one: the key
// block then waits in the state's block as the message's first block.
void hash_begin(hash_state *state, size_t digest_len, const hash_key &key);

// What hashing a file tells as it goes, after each piece: the file's count
// of bytes hashed, which the thread that prints reads (atomically) while
// another may write it; and, on the thread that prints only, the window
// whose progress line may be drawn again.
struct file_meter {
    uint64_t *hashed;             // null: not counted
    const hash_window *progress;  // null: nothing is drawn
};

// Counts a piece of `bytes` hashed, and draws the line again when that is due.
void meter_piece(const file_meter &meter, size_t bytes);

// True with digest_bits / 8 bytes in digest; true with *missing set for a
// nonexistent file under --ignore-missing; false after one diagnostic.
bool hash_named_file(const char *name, unsigned char *digest, bool *missing);

// Files are read in pieces of this size.
inline constexpr size_t hash_read_buffer_bytes = 32768;

// Where a file's bytes come from: a stream (a file hashed at its turn, or
// standard input), or a plain descriptor (a file hashed ahead: no stream,
// so nothing that the C library's exit-time clean-up walks through).
struct byte_source {
    FILE *stream;  // null: fd
    int fd;
};

// One piece of a file: short reads gathered into the buffer until it holds
// hash_read_buffer_bytes or the file ends.
struct file_piece {
    size_t bytes;  // fewer than hash_read_buffer_bytes: the file has ended
    int failure;   // 0, or the errno of a failed read
};
file_piece read_piece(const byte_source &source, unsigned char *buffer);

// Hashes the rest of the source into a state already begun, piece by piece
// through the buffer, and finishes it: 0, or the errno of a failed read,
// with digest untouched.
int hash_rest(const byte_source &source, unsigned char *buffer, hash_state *state,
              unsigned char *digest, const file_meter &meter);

// How hashing a file ended.
struct hash_result {
    int failure;          // 0, or the errno of the step that failed
    bool at_open;         // that step was the open: nothing was read
    bool passed_over;     // nothing read: a listed file that is no longer a regular file
    bool standard_input;  // nothing read: the file is standard input, which was refused
};

// A file found in a walk: opened relative to the descriptor of the
// directory it was listed in, by its name there, never through a path
// that may have changed since it was listed. directory -1: a file opened
// by its name.
struct listed_file {
    int directory;
    const char *entry;
};

// A descriptor for reading the regular file that name names (or that
// `listed` is) ahead of its turn, advised of sequential reading when it is
// more than a piece; -1 when it is anything else, one of `own`, or cannot
// be opened, and is left to its turn, or when it is a listed file that is
// no longer a regular file, with *passed_over set.
int open_ahead(const char *name, const listed_file &listed, const own_files &own,
               bool *passed_over);

// Hashes the file of a job (hash_window.h; never "-") ahead of its turn, on
// any thread: plain system calls into the caller's buffer of
// hash_read_buffer_bytes, no process-wide state, nothing printed; `progress`
// is the window to draw on, from the thread that prints only, or null. Only
// a regular file that is none of the job's `own` is read. For anything
// else, or a file that cannot be opened or would make its reader wait, this
// returns false: the file is left to the thread that prints, to hash at its
// turn. Otherwise true, with the job's digest and result (a listed file
// that is no longer a regular file is passed over then and there).
bool hash_file_ahead(file_job *job, unsigned char *buffer, const hash_window *progress);

// Hashes a file at its turn, on the thread that prints, as a run without
// workers does: "-" from standard input, a named file through a stream, a
// listed file relative to its directory; keyed with `key` when it holds
// one. Nothing is reported. With `refused`, a named file that turns out to
// be standard input when opened (by its device and inode) is not read.
hash_result hash_file_at_turn(const char *name, const listed_file &listed,
                              const standard_files *refused, unsigned char *digest,
                              size_t digest_len, const hash_key &key, const file_meter &meter);

// What hash_named_file returns and reports once hashing has ended with
// `result`: a file missing at the open is passed over under
// --ignore-missing, any other failure gets its one diagnostic.
bool settle_hash_result(const char *name, const hash_result &result, bool *missing);

// 0 with the digest of everything up to the end of the stream, or -1 with
// errno set and digest untouched.
int hash_stream(FILE *stream, unsigned char *digest, size_t digest_len, const hash_key &key,
                const file_meter &meter);
