// Checked conversion of text to unsigned 64-bit numbers.
#pragma once

#include <cstdint>

// Bit 0: overflow; bit 1: an unexpected character follows; 4 stands alone.
enum conv_result {
    conv_ok = 0,
    conv_overflow = 1,
    conv_bad_suffix = 2,
    conv_bad_suffix_overflow = 3,
    conv_invalid = 4,
};

conv_result xstrtoumax(const char *text, char **end, int base, uintmax_t *value,
                       const char *suffixes);

// Converts a command-line argument in base 10 and checks min <= value <= max;
// on any failure reports "MESSAGE: 'TEXT'" and exits with status (0 means 1).
uintmax_t xstrtoumax_or_exit(const char *text, uintmax_t min, uintmax_t max,
                             const char *suffixes, const char *message, int status);
