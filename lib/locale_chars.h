// SPDX-License-Identifier: MIT
// What the current locale says about characters, for the quoting engine and
// for names shown on a terminal.
#pragma once

#include <cstddef>
#include <cwchar>

// Whether the category's current locale is anything but "C" or "POSIX"
// (a name that cannot be read, or is longer than 256 bytes, counts as "C").
bool is_non_c_locale(int category);

// The character set of the current locale; "ASCII" when it has no name.
const char *charset_name();

// mbrtowc, except that in the "C" and "POSIX" locales an invalid or
// incomplete sequence is taken as its first byte, a character of that value.
size_t safe_mbrtowc(wchar_t *wc, const char *bytes, size_t limit, mbstate_t *state);

// Whether every character of the text is printable in the current locale:
// no control character (tab, newline and carriage return included) and no
// invalid or incomplete multibyte sequence.
bool printable_in_locale(const char *text);
