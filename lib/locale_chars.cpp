// SPDX-License-Identifier: MIT
#include "lib/locale_chars.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <langinfo.h>

namespace {

// Asks the C library about the current locale on every call and caches nothing, so answers follow
// a later setlocale. safe_mbrtowc relies on is_non_c_locale to decide whether undecodable bytes
// may pass as characters. printable_in_locale calls mbrtowc directly, so there such bytes make the
// text unprintable.
constexpr size_t max_locale_name_len = 256;

constexpr size_t invalid_sequence = static_cast<size_t>(-1);
constexpr size_t incomplete_sequence = static_cast<size_t>(-2);

}  // namespace

bool is_non_c_locale(int category)
{
    const char *name = setlocale(category, nullptr);
    // Scanning one byte past the limit tells a 256-byte name (accepted) from a longer one without
    // reading further.
    if (name == nullptr || strnlen(name, max_locale_name_len + 1) > max_locale_name_len)
        return false;
    return strcmp(name, "C") != 0 && strcmp(name, "POSIX") != 0;
}

const char *charset_name()
{
    const char *name = nl_langinfo(CODESET);
    return name != nullptr && name[0] != '\0' ? name : "ASCII";
}

size_t safe_mbrtowc(wchar_t *wc, const char *bytes, size_t limit, mbstate_t *state)
{
    size_t n = mbrtowc(wc, bytes, limit, state);
    // With limit 0 mbrtowc also reports an incomplete sequence, but there is no byte to read.
    if ((n == invalid_sequence || n == incomplete_sequence) && limit != 0
        && !is_non_c_locale(LC_CTYPE)) {
        *wc = static_cast<unsigned char>(*bytes);
        return 1;
    }
    return n;
}

bool printable_in_locale(const char *text)
{
    if (MB_CUR_MAX == 1) {
        for (const char *p = text; *p != '\0'; p++)
            if (isprint(static_cast<unsigned char>(*p)) == 0)
                return false;
        return true;
    }
    mbstate_t state{};
    for (size_t left = strlen(text); left > 0;) {
        wchar_t wc;
        // n is never 0 here, since left excludes the terminating NUL, so the loop always advances.
        size_t n = mbrtowc(&wc, text, left, &state);
        if (n == invalid_sequence || n == incomplete_sequence)
            return false;
        if (iswprint(static_cast<wint_t>(wc)) == 0)
            return false;
        text += n;
        left -= n;
    }
    return true;
}
