// SPDX-License-Identifier: MIT
// xstrtoumax on arbitrary text, bases 0 to 36 and suffix lists, checked
// against strtoumax itself: a minus sign is refused without touching value
// or end, a refused conversion leaves value alone, an overflow saturates,
// text after the number is only ever looked at through the suffix list,
// and a suffix never makes the value smaller.
//
// Input: byte 0 picks the base, byte 1 the suffix list (null, empty, every
// known letter with '0', or the next few input bytes), the rest is the text
// up to its first NUL byte.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "lib/xstrtol.h"
#include "support/sanitizer.h"

namespace {

// strtoumax refuses base 1 without setting its end. AddressSanitizer's
// wrapper of it then stores an indeterminate end of its own, so only a plain
// build can check what xstrtoumax makes of that base.
constexpr bool end_of_refused_base_is_known = !asan_build;

constexpr uintmax_t untouched = 0x5a5a5a5a5a5a5a5a;

bool starts_with_minus(const char *text)
{
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    return *text == '-';
}

bool listed(const char *suffixes, char c)
{
    return c != '\0' && strchr(suffixes, c) != nullptr;
}

struct conversion {
    conv_result result;
    uintmax_t value;
    char *end;
};

// What strtoumax alone makes of the text.
struct plain_conversion {
    uintmax_t value;
    char *end;
    int error;
};

void check_number(const std::string &text, const plain_conversion &plain, const conversion &got,
                  const char *suffixes)
{
    conv_result overflow = plain.error == ERANGE ? conv_overflow : conv_ok;
    if (suffixes == nullptr || *plain.end == '\0') {
        FUZZ_CHECK(got.result == overflow);
        FUZZ_CHECK(got.value == plain.value);
        FUZZ_CHECK(got.end == plain.end);
    } else if (!listed(suffixes, *plain.end)) {
        FUZZ_CHECK(got.result == (overflow | conv_bad_suffix));
        FUZZ_CHECK(got.value == plain.value);
        FUZZ_CHECK(got.end == plain.end);
    } else {
        FUZZ_CHECK(got.result != conv_invalid);
        FUZZ_CHECK(got.value >= plain.value);
        FUZZ_CHECK(got.end >= plain.end && got.end <= text.c_str() + text.size());
    }
}

void check_conversion(const std::string &text, int base, const char *suffixes)
{
    const char *c_text = text.c_str();
    if (base == 1 && !end_of_refused_base_is_known) {
        // The wrapper's indeterminate end decides the outcome: nothing to compare.
        uintmax_t value;
        xstrtoumax(c_text, nullptr, base, &value, suffixes);
        return;
    }
    // strtoumax does not set the end for a base it refuses.
    plain_conversion plain = {0, const_cast<char *>(c_text), 0};
    errno = 0;
    plain.value = strtoumax(c_text, &plain.end, base);
    plain.error = errno;

    char marker;
    conversion got = {conv_ok, untouched, &marker};
    got.result = xstrtoumax(c_text, &got.end, base, &got.value, suffixes);
    FUZZ_CHECK(got.result >= conv_ok && got.result <= conv_invalid);
    if (got.result == conv_invalid)
        FUZZ_CHECK(got.value == untouched);
    else if ((got.result & conv_overflow) != 0)
        FUZZ_CHECK(got.value == UINTMAX_MAX);
    if (suffixes != nullptr && (got.result == conv_ok || got.result == conv_overflow))
        FUZZ_CHECK(*got.end == '\0');

    // The same conversion without an end pointer.
    uintmax_t value = untouched;
    FUZZ_CHECK(xstrtoumax(c_text, nullptr, base, &value, suffixes) == got.result);
    FUZZ_CHECK(value == got.value);

    if (starts_with_minus(c_text)) {
        FUZZ_CHECK(got.result == conv_invalid);
        FUZZ_CHECK(got.end == &marker);
        return;
    }
    FUZZ_CHECK(got.end >= c_text && got.end <= c_text + text.size());
    if (plain.end == c_text) {
        // Nothing converted: only a listed suffix letter stands for a number.
        FUZZ_CHECK((got.result == conv_invalid) != (suffixes != nullptr && listed(suffixes, *c_text)));
    } else if (plain.error == 0 || plain.error == ERANGE) {
        check_number(text, plain, got, suffixes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int base = data[0] % 37;
    size_t at = 2;
    std::string own_list;
    const char *suffixes;
    switch (data[1] % 4) {
    case 0: suffixes = nullptr; break;
    case 1: suffixes = ""; break;
    case 2: suffixes = "bBcwKkMmGgTtPEZY0"; break;
    default: {
        size_t n = (data[1] / 4) % 8;
        if (n > size - at)
            n = size - at;
        const char *list = reinterpret_cast<const char *>(data + at);
        own_list.assign(list, strnlen(list, n));
        at += n;
        suffixes = own_list.c_str();
        break;
    }
    }
    const char *text = reinterpret_cast<const char *>(data + at);
    check_conversion(std::string(text, strnlen(text, size - at)), base, suffixes);
    return 0;
}
