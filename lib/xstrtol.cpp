// SPDX-License-Identifier: MIT
#include "lib/xstrtol.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <error.h>

#include "lib/quote.h"

// The C library's assertion report, declared here because <cassert> hides it
// in builds without assertions, and the base check must stay in every build.
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file,
                                           unsigned int line, const char *function) noexcept;

namespace {

// Letters that take the two- and three-character forms when '0' is listed.
constexpr char power_letters[] = "EGgKkMmPTtYZ";

// Half the largest signed 32-bit value: above it, an out-of-range value is
// reported as not fitting the type rather than as outside the range.
constexpr uintmax_t overflow_report_limit = 1073741823;

conv_result with_bits(conv_result r, conv_result bits)
{
    return static_cast<conv_result>(r | bits);
}

bool starts_with_minus(const char *text)
{
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    return *text == '-';
}

struct suffix_form {
    uintmax_t power_base;
    size_t length;  // characters from the letter to the end of the suffix
};

// "K" is 1024, "KB" and "KD" are 1000, "KiB" is 1024 again.
suffix_form read_suffix_form(const char *letter, const char *suffixes)
{
    if (strchr(suffixes, '0') != nullptr && strchr(power_letters, *letter) != nullptr) {
        switch (letter[1]) {
        case 'D':
        case 'B': return {1000, 2};
        case 'i': return {1024, letter[2] == 'B' ? 3u : 1u};
        default: break;
        }
    }
    return {1024, 1};
}

// The factor of a suffix letter, as base to the power; power < 0 when the
// letter has none.
struct suffix_factor {
    uintmax_t base;
    int power;
};

suffix_factor factor_of(char letter, uintmax_t power_base)
{
    switch (letter) {
    case 'b': return {512, 1};
    case 'B': return {1024, 1};
    case 'c': return {1, 0};
    case 'w': return {2, 1};
    case 'K': case 'k': return {power_base, 1};
    case 'M': case 'm': return {power_base, 2};
    case 'G': case 'g': return {power_base, 3};
    case 'T': case 't': return {power_base, 4};
    case 'P': return {power_base, 5};
    case 'E': return {power_base, 6};
    case 'Z': return {power_base, 7};
    case 'Y': return {power_base, 8};
    default: return {1, -1};
    }
}

// One factor at a time, so a product that does not fit saturates and stays
// saturated.
conv_result scale(uintmax_t *value, suffix_factor factor)
{
    conv_result r = conv_ok;
    for (int i = 0; i < factor.power; i++) {
        if (*value > UINTMAX_MAX / factor.base) {
            *value = UINTMAX_MAX;
            r = conv_overflow;
        } else {
            *value *= factor.base;
        }
    }
    return r;
}

// *end is on a character after the number; it moves past the suffix when
// the suffix is understood.
conv_result apply_suffix(char **end, const char *suffixes, uintmax_t v, uintmax_t *value,
                         conv_result r)
{
    char *letter = *end;
    *value = v;
    if (strchr(suffixes, *letter) == nullptr)
        return with_bits(r, conv_bad_suffix);
    suffix_form form = read_suffix_form(letter, suffixes);
    suffix_factor factor = factor_of(*letter, form.power_base);
    if (factor.power < 0)
        return with_bits(r, conv_bad_suffix);
    r = with_bits(r, scale(value, factor));
    *end = letter + form.length;
    return **end == '\0' ? r : with_bits(r, conv_bad_suffix);
}

}  // namespace

conv_result xstrtoumax(const char *text, char **end, int base, uintmax_t *value,
                       const char *suffixes)
{
    if (static_cast<unsigned>(base) > 36)
        __assert_fail("0 <= strtol_base && strtol_base <= 36", "lib/xstrtol", __LINE__,
                      "xstrtoumax");
    char *local_end;
    char **stop = end != nullptr ? end : &local_end;
    errno = 0;

    // strtoumax would accept a minus sign and wrap the value round.
    if (starts_with_minus(text))
        return conv_invalid;
    // strtoumax leaves the end alone when it refuses the base (1).
    *stop = const_cast<char *>(text);
    uintmax_t v = strtoumax(text, stop, base);
    conv_result r = conv_ok;
    if (*stop == text) {
        // A lone suffix letter means one unit of it.
        if (suffixes == nullptr || *text == '\0' || strchr(suffixes, *text) == nullptr)
            return conv_invalid;
        v = 1;
    } else if (errno != 0) {
        if (errno != ERANGE)
            return conv_invalid;
        r = conv_overflow;
    }

    if (suffixes == nullptr || **stop == '\0') {
        *value = v;
        return r;
    }
    return apply_suffix(stop, suffixes, v, value, r);
}

uintmax_t xstrtoumax_or_exit(const char *text, uintmax_t min, uintmax_t max,
                             const char *suffixes, const char *message, int status)
{
    uintmax_t v = 0;
    conv_result r = xstrtoumax(text, nullptr, 10, &v, suffixes);
    if (r == conv_ok && min <= v && v <= max)
        return v;

    if (r == conv_ok)
        errno = v > overflow_report_limit ? EOVERFLOW : ERANGE;
    else if (r == conv_overflow)
        errno = EOVERFLOW;
    else if (r == conv_bad_suffix_overflow)
        errno = 0;  // the text is not a number anyway; a range error would mislead
    error(status != 0 ? status : 1, errno == EINVAL ? 0 : errno, "%s: %s", message,
          quote_text(text));
    abort();  // error() with a nonzero status does not return
}
