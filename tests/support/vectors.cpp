// SPDX-License-Identifier: MIT
#include "support/vectors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Every line that is neither empty nor a comment, split into fields.
std::vector<std::istringstream> vector_lines(const std::string &file)
{
    std::vector<std::istringstream> lines;
    std::ifstream in(GRAVIK_TESTDATA_DIR "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines.emplace_back(line);
    // A file that cannot be opened yields no lines, so it fails here just as an empty one does.
    EXPECT_FALSE(lines.empty()) << "no vectors in " GRAVIK_TESTDATA_DIR "/" << file;
    return lines;
}

}  // namespace

std::vector<unkeyed_vector> load_unkeyed_vectors()
{
    std::vector<unkeyed_vector> vectors;
    for (auto &fields : vector_lines("blake2b-unkeyed.tsv")) {
        unkeyed_vector v;
        // Fields are split at whitespace and read in column order: "32 0 ab" gives digest_bytes
        // 32, input_bytes 0 and digest_hex "ab".
        fields >> v.digest_bytes >> v.input_bytes >> v.digest_hex;
        vectors.push_back(v);
    }
    return vectors;
}

std::vector<keyed_vector> load_keyed_vectors()
{
    std::vector<keyed_vector> vectors;
    for (auto &fields : vector_lines("blake2b-keyed.tsv")) {
        keyed_vector v;
        // The key length comes before the input length in this file, so the order differs from the
        // unkeyed one.
        fields >> v.digest_bytes >> v.key_bytes >> v.input_bytes >> v.digest_hex;
        vectors.push_back(v);
    }
    return vectors;
}

std::string vector_message(size_t length)
{
    std::string message(length, '\0');
    // The pattern restarts after byte 250: byte 251 is 0 and byte 256 is 5.
    for (size_t i = 0; i < length; i++)
        message[i] = static_cast<char>(i % 251);
    return message;
}

std::string counting_bytes(size_t length)
{
    std::string bytes(length, '\0');
    // The cast keeps the low eight bits, so byte 255 is 0xff and byte 256 is 0 again.
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<char>(i);
    return bytes;
}

std::string vector_digest(size_t digest_bytes, size_t input_bytes)
{
    // Loaded on the first call and kept for the rest of the process, so later lookups do not read
    // the file again.
    static const std::vector<unkeyed_vector> vectors = load_unkeyed_vectors();
    for (const auto &v : vectors)
        if (v.digest_bytes == digest_bytes && v.input_bytes == input_bytes)
            return v.digest_hex;
    ADD_FAILURE() << "no vector for digest " << digest_bytes << " input " << input_bytes;
    return "";
}
