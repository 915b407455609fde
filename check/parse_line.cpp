// SPDX-License-Identifier: MIT
#include "check/parse_line.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "driver/globals.h"
#include "engine/blake2b.h"
#include "lib/xstrtol.h"

namespace {

constexpr size_t tag_word_len = sizeof hash_algorithm_name - 1;
constexpr size_t max_plain_hex_len = 2 * hash_max_digest_bytes;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Every locale counts 0-9, a-f and A-F as hexadecimal digits, so the
// library is asked only about other bytes; this runs for every digit of
// every line.
bool is_hex_digit(char c)
{
    char lower = static_cast<char>(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f') ||
           isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The digest runs from `digest` to the end of the text and holds exactly
// digest_hex_len hexadecimal digits.
parse_result take_digest(const char *digest, const char *text_end, checksum_line *out)
{
    if (static_cast<size_t>(text_end - digest) != digest_hex_len)
        return parse_result::improper;
    for (const char *p = digest; p < text_end; p++)
        if (!is_hex_digit(*p))
            return parse_result::improper;
    out->digest_hex = digest;
    return parse_result::accepted;
}

// The length after "BLAKE2b-": base 0, no sign, 8 to 512 in steps of 8.
// *end is left where the number stopped.
bool read_tag_length(const char *text, char **end)
{
    uintmax_t value = 0;
    if (xstrtoumax(text, end, 0, &value, nullptr) != conv_ok)
        return false;
    if (value == 0 || value > hash_max_digest_bits || value % 8 != 0)
        return false;
    digest_bits = value;
    return true;
}

// `at` is just past the tag word. Once the word has matched, the line is a
// tag line or nothing: no fall-back to the plain form.
parse_result parse_tag_form(char *text, size_t length, size_t at, bool escaped,
                            checksum_line *out)
{
    if (at == length)
        return parse_result::improper;
    size_t p;
    if (text[at] == '(') {
        digest_bits = hash_max_digest_bits;
        p = at;
    } else if (text[at] == '-') {
        char *end;
        if (!read_tag_length(text + at + 1, &end))
            return parse_result::improper;
        p = static_cast<size_t>(end - text);
    } else {
        // Whatever byte stands here (normally the space) is passed over.
        digest_bits = hash_max_digest_bits;
        p = at + 1;
    }
    if (text[p] == ' ')
        p++;
    digest_hex_len = digest_bits / 4;

    if (text[p] != '(')
        return parse_result::improper;
    size_t name_start = p + 1;
    if (name_start == length)
        return parse_result::improper;
    // The last closing parenthesis ends the name, so a name may hold ") = ".
    auto *close = static_cast<char *>(memrchr(text + name_start, ')', length - name_start));
    if (close == nullptr)
        return parse_result::improper;
    char *name = text + name_start;
    if (escaped && !unescape_name(name, static_cast<size_t>(close - name)))
        return parse_result::improper;
    *close = '\0';
    out->name = name;

    char *s = close + 1;
    while (is_blank(*s))
        s++;
    if (*s != '=')
        return parse_result::improper;
    s++;
    while (is_blank(*s))
        s++;
    return take_digest(s, text + length, out);
}

// Decides where a plain line's name starts, j being the blank after the
// digest. The first line that gets here fixes the layout of the list, even
// if it is rejected later.
bool find_plain_name(const char *text, size_t length, size_t j, size_t *name_start)
{
    size_t after_blank = length - (j + 1);
    char c = text[j + 1];
    if (after_blank != 1 && (c == ' ' || c == '*')) {
        if (plain_line_layout == plain_layout_no_mode_char) {
            *name_start = j + 1;
        } else {
            plain_line_layout = plain_layout_mode_char;
            *name_start = j + 2;
        }
        return true;
    }
    if (plain_line_layout == plain_layout_mode_char)
        return false;
    plain_line_layout = plain_layout_no_mode_char;
    *name_start = j + 1;
    return true;
}

parse_result parse_plain_form(char *text, size_t length, size_t i, bool escaped,
                              checksum_line *out)
{
    if (length - i < min_line_len)
        return parse_result::improper;
    size_t k = 0;
    while (is_hex_digit(text[i + k]))
        k++;
    // Unsigned, so k = 0 wraps round and fails as well.
    if (k - 2 > max_plain_hex_len - 2 || k % 2 != 0)
        return parse_result::improper;
    digest_hex_len = k;
    digest_bits = 4 * k;

    size_t j = i + k;
    if (!is_blank(text[j]))
        return parse_result::improper;
    text[j] = '\0';
    size_t name_start;
    if (!find_plain_name(text, length, j, &name_start))
        return parse_result::improper;
    char *name = text + name_start;
    if (escaped && !unescape_name(name, length - name_start))
        return parse_result::improper;
    out->digest_hex = text + i;
    out->name = name;
    return parse_result::accepted;
}

}  // namespace

line_prep prepare_line(char *line, size_t *length)
{
    size_t n = *length;
    if (n > 0 && line[0] == '#')
        return line_prep::skipped;
    if (n > 0 && line[n - 1] == '\n')
        n--;
    if (n > 0 && line[n - 1] == '\r')
        n--;
    if (n == 0)
        return line_prep::skipped;
    line[n] = '\0';
    *length = n;
    // A NUL would end the name early and hide the rest of the line, even a
    // whole list written with --zero.
    if (memchr(line, '\0', n) != nullptr)
        return line_prep::holds_nul;
    return line_prep::ready;
}

/*
 * The accepted lines, after prepare_line (blank = space or tab; hex = a
 * byte isxdigit accepts; the text ends at `length`; prepare_line has
 * already refused a text holding a NUL byte, which the parser itself would
 * take as the end of an unescaped name):
 *
 *   line    = blank* ["\"] (tag | plain)        "\": the name is escaped
 *   tag     = "BLAKE2b" size [" "] "(" name ")" blank* "=" blank* digest
 *   size    = "-" number                        base 0, 8..512, multiple of 8
 *           | <nothing, before "(">             512 bits
 *           | <any one byte>                    512 bits
 *   name    = any bytes up to the LAST ")" of the line
 *   digest  = exactly digest_bits / 4 hex, then the end of the text
 *
 *   plain   = hexrun blank [mode] name          hexrun: 2..128 hex, even count
 *   mode    = " " | "*"                         present or not as fixed by
 *                                               plain_line_layout
 *   name    = all bytes to the end of the text
 *
 * The parser writes into the caller's buffer: a NUL after the digest (plain)
 * or over the closing parenthesis (tag), and the decoded name over the
 * escaped one. out->name and out->digest_hex point into that buffer.
 */
parse_result parse_checksum_line(char *line, size_t length, checksum_line *out)
{
    size_t i = 0;
    while (is_blank(line[i]))
        i++;
    bool escaped = line[i] == '\\';
    if (escaped)
        i++;
    if (length - i >= tag_word_len && memcmp(line + i, hash_algorithm_name, tag_word_len) == 0)
        return parse_tag_form(line, length, i + tag_word_len, escaped, out);
    return parse_plain_form(line, length, i, escaped, out);
}

bool unescape_name(char *text, size_t n)
{
    char *write = text;
    for (size_t read = 0; read < n; read++) {
        char c = text[read];
        if (c == '\0')
            return false;
        if (c == '\\') {
            if (++read == n)
                return false;
            switch (text[read]) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case '\\': break;
            default: return false;
            }
        }
        *write++ = c;
    }
    if (write < text + n)
        *write = '\0';
    return true;
}
