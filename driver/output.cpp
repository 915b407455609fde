#include "driver/output.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/globals.h"
#include "engine/blake2b.h"

namespace {

bool name_needs_escape(const char *name)
{
    return line_end == '\n' && strpbrk(name, "\\\n\r") != nullptr;
}

void write_digest_hex(const unsigned char *digest)
{
    char text[2 * hash_max_digest_bytes];
    size_t bytes = digest_bits / 8;
    for (size_t i = 0; i < bytes; i++) {
        text[2 * i] = hex_digits[digest[i] >> 4];
        text[2 * i + 1] = hex_digits[digest[i] & 0xf];
    }
    fwrite_unlocked(text, 1, 2 * bytes, stdout);
}

}  // namespace

void print_name(const char *name, bool escape)
{
    if (!escape) {
        fputs_unlocked(name, stdout);
        return;
    }
    for (const char *p = name; *p != '\0'; p++) {
        switch (*p) {
        case '\\': fputs_unlocked("\\\\", stdout); break;
        case '\n': fputs_unlocked("\\n", stdout); break;
        case '\r': fputs_unlocked("\\r", stdout); break;
        default: putchar_unlocked(*p); break;
        }
    }
}

void write_checksum_line(const char *name, const unsigned char *digest, bool tag, char mode_char)
{
    bool escape = name_needs_escape(name);
    if (escape)
        putchar_unlocked('\\');
    if (tag) {
        fputs_unlocked(hash_algorithm_name, stdout);
        if (digest_bits < hash_max_digest_bits)
            printf("-%" PRIu64, digest_bits);
        fputs_unlocked(" (", stdout);
        print_name(name, escape);
        fputs_unlocked(") = ", stdout);
        write_digest_hex(digest);
    } else {
        write_digest_hex(digest);
        putchar_unlocked(' ');
        putchar_unlocked(mode_char);
        print_name(name, escape);
    }
    putchar_unlocked(line_end);
}
