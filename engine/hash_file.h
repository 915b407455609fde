// SPDX-License-Identifier: MIT
// Turning one operand (a file name, or "-" for standard input) into digest
// bytes at the current digest length: at its turn, on the thread that
// prints, or ahead of it, on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/blake2b.h"
#include "engine/file_identity.h"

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
// another may write it; and, on the thread that prints only, that the
// progress line may be drawn again.
struct file_meter {
    uint64_t *hashed;  // null: not counted
    bool draws;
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
    FILE *stream;     // null: fd
    int fd;
    uint64_t size;    // a regular file's size as fstat gave it at the open; 0: not known
    uint64_t offset;  // bytes read from it so far
};

// A regular file read on its own descriptor from its start.
inline byte_source regular_file_source(int fd, uint64_t size)
{
    return {.stream = nullptr, .fd = fd, .size = size, .offset = 0};
}

// Whether a read that came back short, with `offset` bytes read in all, was
// the last of a regular file that fstat said has `size` bytes, so that the
// read which would return nothing is not made. Only at exactly that size,
// and never for size 0: files in /proc say 0 and give a page or so a read,
// some in /sys say 4096 and hold less, and a file that has grown goes on to
// a read of nothing, as before.
constexpr bool short_read_ends_file(uint64_t offset, uint64_t size)
{
    return size != 0 && offset == size;
}

// One piece of a file: short reads gathered into the buffer until it holds
// hash_read_buffer_bytes or the file ends. Once the first whole piece is in,
// the kernel is told that the file will be read to its end in order.
struct file_piece {
    size_t bytes;  // fewer than hash_read_buffer_bytes: the file has ended
    int failure;   // 0, or the errno of a failed read
};
file_piece read_piece(byte_source *source, unsigned char *buffer);

// Hashes the rest of the source into a state already begun, piece by piece
// through the buffer, and finishes it: 0, or the errno of a failed read,
// with digest untouched.
int hash_rest(byte_source *source, unsigned char *buffer, hash_state *state,
              unsigned char *digest, const file_meter &meter);

// How hashing a file ended.
struct hash_result {
    int failure;          // 0, or the errno of the step that failed
    bool at_open;         // that step was the open: nothing was read
    bool passed_over;     // nothing read: a listed file that is no longer a regular file
    bool standard_input;  // nothing read: the file is standard input, which was refused
};

// A directory a walk listed, open: its files are opened through it. Held by
// the walk while it is in the directory or below it, and by each file listed
// there that waits for its turn; closed when the last lets go. Only the
// thread that prints counts its users; other threads only read its fd and
// serial (engine/descriptor_table.h).
struct open_directory {
    int fd;
    unsigned users;
    bool left;  // the walk let go while files still held it
    uint64_t serial;  // of its opening, unique in the run
};

// The directory open on fd, held once; null when the memory cannot be had.
open_directory *new_open_directory(int fd);

// Lets go of the directory; true when that closed one the walk had left.
bool release_directory(open_directory *dir);

// A file found in a walk: opened relative to the directory it was listed
// in, by its name there, never through a path that may have changed since
// it was listed. directory null: a file opened by its name.
struct listed_file {
    open_directory *directory;
    const char *entry;
};

// A file to hash, at its turn or ahead of it, and what hashing it gives.
struct file_job {
    const char *name;       // as reported; null: an entry that only keeps its place
    listed_file listed;
    size_t digest_len;
    hash_key key;           // the run's, or none
    file_set left_alone;    // the files a worker leaves to their turn
    unsigned char digest[hash_max_digest_bytes];
    hash_result result;
    uint64_t *hashed;       // bytes hashed so far, for the progress line; null: not counted
};

// The job's regular file (never "-") opened for reading ahead of its turn;
// fd -1 when it is anything else, one of those left alone, or cannot be
// opened, and is left to its turn, or when it is a listed file that is no
// longer a regular file, with *passed_over set.
byte_source open_ahead(const file_job &job, bool *passed_over);

// Hashes the job's file ahead of its turn, on any thread: plain system calls
// into the caller's buffer of hash_read_buffer_bytes, no process-wide
// state, nothing printed; `draws` only on the thread that prints. For a file
// that open_ahead leaves to its turn, or one that would make its reader
// wait, this returns false. Otherwise true, with the job's digest and result
// (a listed file that is no longer a regular file is passed over then and
// there).
bool hash_file_ahead(file_job *job, unsigned char *buffer, bool draws);

// The same, for what open_ahead gave (the source and passed_over) on a job
// that the caller opened from a copy of its own.
bool hash_opened_ahead(file_job *job, byte_source source, bool passed_over, unsigned char *buffer,
                       bool draws);

// Hashes the job's file at its turn, on the thread that prints, as a run
// without workers does: "-" from standard input, a named file through a
// stream, a listed file relative to its directory. Nothing is reported.
// With `refused`, a named file that turns out to be standard input when
// opened (by its device and inode) is not read.
hash_result hash_file_at_turn(file_job *job, const standard_files *refused, bool draws);

// What hash_named_file returns and reports once hashing has ended with
// `result`: a file missing at the open is passed over under
// --ignore-missing, any other failure gets its one diagnostic.
bool settle_hash_result(const char *name, const hash_result &result, bool *missing);

// 0 with the digest of everything up to the end of the stream, or -1 with
// errno set and digest untouched.
int hash_stream(FILE *stream, unsigned char *digest, size_t digest_len, const hash_key &key,
                const file_meter &meter);
