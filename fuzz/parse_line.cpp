// SPDX-License-Identifier: MIT
// Checksum-line parsing on arbitrary bytes, under each plain-line layout:
// preparation refuses exactly the texts that hold a NUL; an accepted line's
// name and digest lie inside the line buffer, the digest is exactly
// digest_hex_len hexadecimal digits, and the digest length is one the
// engine can compute. Name decoding never writes past its bytes.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

#include "check/parse_line.h"
#include "driver/globals.h"
#include "fuzz_check.h"

namespace {

bool inside(const char *p, const char *begin, const char *end)
{
    return p >= begin && p <= end;
}

void check_accepted(const checksum_line &line, const char *buffer, size_t length)
{
    const char *end = buffer + length;  // the prepared text's NUL
    FUZZ_CHECK(inside(line.digest_hex, buffer, end));
    FUZZ_CHECK(inside(line.name, buffer, end));
    FUZZ_CHECK(memchr(line.name, '\0', static_cast<size_t>(end - line.name) + 1) != nullptr);
    FUZZ_CHECK(digest_hex_len <= static_cast<size_t>(end - line.digest_hex));
    for (size_t i = 0; i < digest_hex_len; i++)
        FUZZ_CHECK(isxdigit(static_cast<unsigned char>(line.digest_hex[i])));
    FUZZ_CHECK(line.digest_hex[digest_hex_len] == '\0');
    FUZZ_CHECK(digest_bits >= 8 && digest_bits <= 512 && digest_bits % 8 == 0);
    FUZZ_CHECK(digest_hex_len == digest_bits / 4);
}

// The line as the list reader hands it over: its bytes and a NUL after them.
void parse_as_line(const uint8_t *data, size_t size, int layout)
{
    reset_globals();
    min_line_len = min_plain_line_len;
    plain_line_layout = layout;
    auto buffer = std::make_unique<char[]>(size + 1);
    memcpy(buffer.get(), data, size);
    buffer[size] = '\0';

    size_t length = size;
    line_prep prep = prepare_line(buffer.get(), &length);
    bool comment = size > 0 && data[0] == '#';
    bool only_line_end = size == 0 || (size == 1 && (data[0] == '\n' || data[0] == '\r'))
                         || (size == 2 && data[0] == '\r' && data[1] == '\n');
    FUZZ_CHECK((prep == line_prep::skipped) == (comment || only_line_end));
    if (prep == line_prep::skipped)
        return;
    FUZZ_CHECK(length + 2 >= size && length <= size && buffer[length] == '\0');
    // The list reader drops a prepared text holding a NUL unparsed; the
    // parser must still be sound on one.
    FUZZ_CHECK((prep == line_prep::holds_nul) == (memchr(buffer.get(), '\0', length) != nullptr));

    checksum_line line{};
    if (parse_checksum_line(buffer.get(), length, &line) == parse_result::accepted)
        check_accepted(line, buffer.get(), length);
    // A layout once decided stays.
    FUZZ_CHECK(layout == plain_layout_undecided || plain_line_layout == layout);
    FUZZ_CHECK(plain_line_layout == plain_layout_undecided ||
               plain_line_layout == plain_layout_mode_char ||
               plain_line_layout == plain_layout_no_mode_char);
}

// Exactly n bytes and no terminator: decoding must stay within them.
void unescape_bytes(const uint8_t *data, size_t size)
{
    auto text = std::make_unique<char[]>(size);
    memcpy(text.get(), data, size);
    bool ok = unescape_name(text.get(), size);
    bool has_nul = memchr(data, '\0', size) != nullptr;
    bool has_backslash = memchr(data, '\\', size) != nullptr;
    if (has_nul)
        FUZZ_CHECK(!ok);
    if (!has_nul && !has_backslash)
        FUZZ_CHECK(ok && memcmp(text.get(), data, size) == 0);
    if (ok && has_backslash) {
        // Every escape takes two bytes and gives one, so the text shrank.
        size_t decoded = strnlen(text.get(), size);
        FUZZ_CHECK(decoded < size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (int layout : {plain_layout_undecided, plain_layout_mode_char, plain_layout_no_mode_char})
        parse_as_line(data, size, layout);
    unescape_bytes(data, size);
    return 0;
}
