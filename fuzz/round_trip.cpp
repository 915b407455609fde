// SPDX-License-Identifier: MIT
// Generated checksum lines read back: for any name and digest length, the
// plain and the tag line that generation writes (escaped where the name
// asks for it) parse to the same name, digest and length. On a terminal the
// line is the same for a name of printable characters, and for any other
// name shows only printable ones (in the "C" locale, printable bytes).
//
// Input: byte 0 picks the digest length (1 to 64 bytes), byte 1 the form
// (bit 0: tag, bit 1: binary mode character), then the digest bytes, then
// the name up to its first NUL byte.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check/parse_line.h"
#include "driver/globals.h"
#include "driver/output.h"
#include "engine/blake2b.h"
#include "fuzz_check.h"
#include "support/hex.h"

namespace {

// The line exactly as generation puts it on standard output.
std::string generated_line(const std::string &name, const uint8_t *digest, bool tag, char mode)
{
    char *bytes = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&bytes, &size);
    FUZZ_CHECK(memory != nullptr);
    FILE *real_stdout = stdout;
    stdout = memory;
    write_checksum_line(name.c_str(), digest, tag, mode);
    stdout = real_stdout;
    FUZZ_CHECK(fclose(memory) == 0);
    std::string line(bytes, size);
    free(bytes);
    return line;
}

void read_back(std::string line, int layout, const std::string &name, const std::string &hex,
               uint64_t bits)
{
    digest_bits = 0;
    digest_hex_len = 0;
    plain_line_layout = layout;
    size_t length = line.size();
    FUZZ_CHECK(prepare_line(line.data(), &length) == line_prep::ready);
    checksum_line parsed{};
    FUZZ_CHECK(parse_checksum_line(line.data(), length, &parsed) == parse_result::accepted);
    FUZZ_CHECK(parsed.name == name);
    FUZZ_CHECK(parsed.digest_hex == hex);
    FUZZ_CHECK(digest_bits == bits);
    FUZZ_CHECK(digest_hex_len == hex.size());
}

void check_terminal_line(const std::string &name, const uint8_t *digest, bool tag, char mode,
                         const std::string &piped)
{
    auto printable = [](char c) { return isprint(static_cast<unsigned char>(c)) != 0; };
    stdout_is_terminal = true;
    std::string shown = generated_line(name, digest, tag, mode);
    stdout_is_terminal = false;
    if (std::all_of(name.begin(), name.end(), printable)) {
        FUZZ_CHECK(shown == piped);
    } else {
        FUZZ_CHECK(shown.back() == '\n');
        FUZZ_CHECK(std::all_of(shown.begin(), shown.end() - 1, printable));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t digest_bytes = 1 + data[0] % hash_max_digest_bytes;
    bool tag = (data[1] & 1) != 0;
    char mode = (data[1] & 2) != 0 ? '*' : ' ';
    if (size < 2 + digest_bytes)
        return 0;
    const uint8_t *digest = data + 2;
    const char *name_bytes = reinterpret_cast<const char *>(digest + digest_bytes);
    std::string name(name_bytes, strnlen(name_bytes, size - 2 - digest_bytes));
    // No operand has an empty name (it cannot be opened), and a plain line
    // with nothing after its mode character names the mode character.
    if (name.empty())
        return 0;

    reset_globals();
    min_line_len = min_plain_line_len;
    digest_bits = 8 * digest_bytes;
    digest_hex_len = 2 * digest_bytes;
    std::string line = generated_line(name, digest, tag, mode);
    // Escaping leaves the terminator the line's only line-end byte.
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    FUZZ_CHECK(line.find_first_of("\r\n") == line.size() - 1);
    check_terminal_line(name, digest, tag, mode, line);

    std::string hex = to_hex(digest, digest_bytes);
    // A plain line keeps its mode character only while the layout says so;
    // a tag line reads the same under every layout.
    for (int layout : {plain_layout_undecided, plain_layout_mode_char, plain_layout_no_mode_char})
        if (tag || layout != plain_layout_no_mode_char)
            read_back(line, layout, name, hex, 8 * digest_bytes);
    return 0;
}
