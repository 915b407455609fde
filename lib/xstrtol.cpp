#include "lib/xstrtol.h"

#include <cerrno>
#include <cinttypes>
#include <error.h>

#include "lib/quote.h"

// Stand-in until the checked conversion lands.
conv_result xstrtoumax(const char *text, char **end, int base, uintmax_t *value,
                       const char *)
{
    char *stop;
    errno = 0;
    uintmax_t v = strtoumax(text, &stop, base);
    if (end)
        *end = stop;
    if (stop == text)
        return conv_invalid;
    *value = v;
    return errno == ERANGE ? conv_overflow : conv_ok;
}

uintmax_t xstrtoumax_or_exit(const char *text, uintmax_t min, uintmax_t max,
                             const char *suffixes, const char *message, int status)
{
    uintmax_t v = 0;
    char *end;
    if (xstrtoumax(text, &end, 10, &v, suffixes) == conv_ok && *end == '\0' && min <= v && v <= max)
        return v;
    error(status ? status : 1, 0, "%s: %s", message, quote_text(text));
    return 0;
}
