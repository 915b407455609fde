// SPDX-License-Identifier: MIT
// The known-answer vectors shipped with the tests (tests/data).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct unkeyed_vector {
    size_t digest_bytes;
    size_t input_bytes;
    std::string digest_hex;
};

struct keyed_vector {
    size_t digest_bytes;
    size_t key_bytes;
    size_t input_bytes;
    std::string digest_hex;
};

std::vector<unkeyed_vector> load_unkeyed_vectors();
std::vector<keyed_vector> load_keyed_vectors();

// The message of the unkeyed vectors: byte i is i mod 251.
std::string vector_message(size_t length);

// The key and message of the keyed vectors: byte i is i mod 256.
std::string counting_bytes(size_t length);

// The unkeyed vector digest for this digest and input length; fails the test
// if there is none.
std::string vector_digest(size_t digest_bytes, size_t input_bytes);
