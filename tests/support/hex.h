// SPDX-License-Identifier: MIT
// Bytes as lowercase hex, the form digests are written and listed in.
#pragma once

#include <cstddef>
#include <string>

inline std::string to_hex(const void *bytes, size_t len)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto *p = static_cast<const unsigned char *>(bytes);
    std::string hex;
    for (size_t i = 0; i < len; i++) {
        hex += digits[p[i] >> 4];
        hex += digits[p[i] & 15];
    }
    return hex;
}
