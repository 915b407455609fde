// SPDX-License-Identifier: MIT
// The quoting engine behind quote_name and quote_text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum class quote_style {
    literal = 0,
    shell = 1,
    shell_always = 2,
    shell_escape = 3,
    shell_escape_always = 4,
    c = 5,
    c_maybe = 6,
    escape = 7,
    locale = 8,
    clocale = 9,
    custom = 10,  // marks supplied by the caller
};

// One bit per byte value v: bit v % 32 of word v / 32.
using quote_char_set = std::array<uint32_t, 8>;

enum class quote_mark { left, right };

// The mark of the "locale" and "clocale" styles: the catalogue's
// translation of "`" or "'", else the marks of a UTF-8 or GB18030 locale,
// else "'" ("locale") or a double quote ("clocale").
const char *locale_quote_mark(quote_mark which, quote_style style);

// Writes the quoted form of the NUL-terminated text: as much as fits in
// capacity bytes, and the terminating NUL only when the length is below
// capacity. Returns the full length, without the NUL. extra_quoted (may be
// null) names bytes to escape as well; the marks are used by the custom
// style only. A style outside the enumeration aborts.
size_t render_quoted(char *buffer, size_t capacity, const char *text, quote_style style,
                     const quote_char_set *extra_quoted, const char *left_mark,
                     const char *right_mark);
