// SPDX-License-Identifier: MIT
// BLAKE2b digests from Python's hashlib, an implementation independent of
// the program's own engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Whether python3 can be run; tests that need it skip otherwise.
bool python_available();

// The hexadecimal digest of the whole file, at this digest length.
std::string python_file_digest(const std::string &path, size_t digest_bytes = 64);

// The checksum lines a keyed run writes for these files (names without
// characters that a line escapes), keyed with the bytes of the file
// key_path, at each digest length in turn, in the plain or the tag form.
std::string python_keyed_lines(const std::string &key_path, const std::vector<size_t> &digest_bits,
                               bool tag, const std::vector<std::string> &files);

// The length of the prefix of the file, at least `from` bytes long and a
// whole number of `step`s longer, whose 64-byte digest is `digest_hex`.
std::optional<size_t> python_prefix_with_digest(const std::string &path, size_t from,
                                                size_t step, const std::string &digest_hex);
