// SPDX-License-Identifier: MIT
#include "driver/output.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "driver/globals.h"
#include "engine/blake2b.h"
#include "lib/locale_chars.h"
#include "lib/output_blocks.h"
#include "lib/progress.h"
#include "lib/quote.h"

namespace {

// With --zero the line ends in NUL, which no name can contain, so names need no escaping there.
bool name_needs_escape(const char *name)
{
    return line_end == '\n' && strpbrk(name, "\\\n\r") != nullptr;
}

// Relies on digest_bits being a multiple of 8 and no more than the maximum, or the text would be
// cut short or overrun the buffer. A byte 0xa3 becomes 'a' then '3'.
void write_digest_hex(const unsigned char *digest)
{
    // No room for a NUL is needed, since fwrite_unlocked is given the length.
    char text[2 * hash_max_digest_bytes];
    size_t bytes = digest_bits / 8;
    for (size_t i = 0; i < bytes; i++) {
        text[2 * i] = hex_digits[digest[i] >> 4];
        text[2 * i + 1] = hex_digits[digest[i] & 0xf];
    }
    fwrite_unlocked(text, 1, 2 * bytes, stdout);
}

void print_escaped(const char *name)
{
    for (const char *p = name; *p != '\0'; p++) {
        switch (*p) {
        case '\\': fputs_unlocked("\\\\", stdout); break;
        case '\n': fputs_unlocked("\\n", stdout); break;
        case '\r': fputs_unlocked("\\r", stdout); break;
        default: putchar_unlocked(*p); break;
        }
    }
}

}  // namespace

name_form choose_name_form(const char *name, bool escape)
{
    // Only a terminal acts on what it is sent; pipes and files get the
    // line format unchanged.
    if (stdout_is_terminal && !printable_in_locale(name))
        return name_form::quoted;
    return escape ? name_form::escaped : name_form::raw;
}

void print_name(const char *name, name_form form)
{
    switch (form) {
    case name_form::raw: fputs_unlocked(name, stdout); break;
    case name_form::escaped: print_escaped(name); break;
    case name_form::quoted: fputs_unlocked(quote_name(name), stdout); break;
    }
}

size_t name_bytes(const char *name, name_form form)
{
    switch (form) {
    case name_form::raw: break;
    case name_form::escaped: {
        size_t bytes = 0;
        for (const char *p = name; *p != '\0'; p++)
            bytes += *p == '\\' || *p == '\n' || *p == '\r' ? 2 : 1;
        return bytes;
    }
    case name_form::quoted: return strlen(quote_name(name));
    }
    return strlen(name);
}

namespace {

// The bytes of a checksum line but its name's.
size_t checksum_line_frame(bool tag, bool escaped)
{
    size_t bytes = 2 * (digest_bits / 8) + 1 + (escaped ? 1 : 0);
    if (!tag)
        return bytes + 2;
    // "-N" after the algorithm's name, N from 8 to 504.
    size_t length = digest_bits == hash_max_digest_bits ? 0 : digest_bits < 100 ? 3 : 4;
    return bytes + strlen(hash_algorithm_name) + length + strlen(" () = ");
}

}  // namespace

void write_checksum_line(const char *name, const unsigned char *digest, bool tag, char mode_char)
{
    progress_before_output();
    name_form form = choose_name_form(name, name_needs_escape(name));
    if (output_holds_lines())
        output_make_room(checksum_line_frame(tag, form == name_form::escaped) +
                         name_bytes(name, form));
    if (form == name_form::escaped)
        putchar_unlocked('\\');
    if (tag) {
        fputs_unlocked(hash_algorithm_name, stdout);
        if (digest_bits < hash_max_digest_bits)
            printf("-%" PRIu64, digest_bits);
        fputs_unlocked(" (", stdout);
        print_name(name, form);
        fputs_unlocked(") = ", stdout);
        write_digest_hex(digest);
    } else {
        write_digest_hex(digest);
        putchar_unlocked(' ');
        putchar_unlocked(mode_char);
        print_name(name, form);
    }
    putchar_unlocked(line_end);
}
