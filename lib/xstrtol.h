// SPDX-License-Identifier: MIT
// Checked conversion of text to unsigned 64-bit numbers.
#pragma once

#include <cstdint>

// Bit 0: overflow; bit 1: an unexpected character follows; 4 stands alone.
enum conv_result {
    conv_ok = 0,
    conv_overflow = 1,             // the value is saturated at UINTMAX_MAX
    conv_bad_suffix = 2,
    conv_bad_suffix_overflow = 3,
    conv_invalid = 4,              // *value is left as it was
};

// Converts text with strtoumax in base 0 to 36 (anything else is a
// programming error and stops the process), refusing a leading minus sign.
// It sets errno to 0 before converting, so on conv_invalid errno holds the
// conversion's own error, or 0 when there was none (no digits, a minus sign).
//
// With a null suffix list the characters after the number are not looked
// at; *end (when end is not null) shows where the number stopped. Otherwise
// one suffix from the list may follow:
//
//   number [letter [form]]      letter from the list, form only when '0' is listed
//   b 512   B 1024   c 1   w 2
//   K k M m G g T t P E Z Y     powers 1 to 8 of 1024, or of 1000 with form "B" or "D";
//                               form "iB" keeps 1024
//
// A suffix alone counts as one unit of it. Scaling saturates at UINTMAX_MAX.
conv_result xstrtoumax(const char *text, char **end, int base, uintmax_t *value,
                       const char *suffixes);

// Converts a command-line argument in base 10 and checks min <= value <= max;
// on any failure reports "MESSAGE: 'TEXT'" (with the system's text for a
// value that does not fit) and exits with status (0 means 1).
uintmax_t xstrtoumax_or_exit(const char *text, uintmax_t min, uintmax_t max,
                             const char *suffixes, const char *message, int status);
