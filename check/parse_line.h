// SPDX-License-Identifier: MIT
// Reading one line of a checksum list: what is skipped, what is a checksum
// line, and the name and digest text it carries.
#pragma once

#include <cstddef>

// The shortest plain line worth scanning: two hex digits and the blank.
inline constexpr size_t min_plain_line_len = 3;

// skipped: a comment or an empty line; holds_nul: a prepared text with a NUL
// byte, which no name can hold, so the line is improperly formatted.
enum class line_prep { skipped, ready, holds_nul };
enum class parse_result { accepted, improper };

// Both pointers point into the line buffer given to parse_checksum_line and
// stay valid until the next line is read into it.
struct checksum_line {
    const char *digest_hex;  // digest_hex_len hexadecimal digits, either case
    const char *name;        // decoded when the line was marked as escaped
};

// Drops a comment, or strips one newline and then one carriage return from
// the end and drops what is then empty. A ready line is NUL-terminated at
// its new *length and holds no other NUL.
line_prep prepare_line(char *line, size_t *length);

// Parses a prepared line in place. Sets digest_bits and digest_hex_len (and
// may fix plain_line_layout) even when the line turns out improper.
parse_result parse_checksum_line(char *line, size_t length, checksum_line *out);

// Decodes \\, \n and \r in the first n bytes in place; false on a NUL byte,
// any other escape or a lone backslash at the end.
bool unescape_name(char *text, size_t n);
