// SPDX-License-Identifier: MIT
// The quoting engine on arbitrary bytes, in every style and in the "C",
// UTF-8 and (where installed) GB18030 locales: at any capacity it returns
// the same full length, writes exactly the fitting prefix of the full
// result and nothing past the capacity, and ends with a NUL only when one
// fits. quote_name gives what the engine gives, keeps errno, and returns a
// name that needs no quotes unchanged.
//
// Input: byte 0 picks the custom marks (bits 0-1), the locale (bits 2-3) and
// the style (bits 4-7), byte 1 names one more byte to escape (0: none), the
// rest is the text up to its first NUL byte.
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "lib/quote.h"
#include "lib/render_quoted.h"

namespace {

constexpr size_t guard_bytes = 16;
constexpr unsigned char guard_byte = 0xa5;

struct mark_pair {
    const char *left, *right;
};

// Marks that also occur in texts, so the closing text inside the text is met.
constexpr mark_pair custom_marks[] = {
    {"'", "'"}, {"\"", "\""}, {"<<", ">>"}, {"\xe2\x80\x98", "\xe2\x80\x99"}};

constexpr const char *locales[] = {"C", "C.UTF-8", "zh_CN.GB18030"};

struct quote_request {
    const char *text;
    quote_style style;
    const quote_char_set *extra_quoted;
    mark_pair marks;
};

// Renders at this capacity into a block that ends right after the guard
// bytes, so the address sanitizer sees a write beyond them too. Returns the
// length and keeps the bytes written before it.
size_t render_at(const quote_request &q, size_t capacity, std::string *written)
{
    auto block = std::make_unique<unsigned char[]>(capacity + guard_bytes);
    memset(block.get(), guard_byte, capacity + guard_bytes);
    char *buffer = reinterpret_cast<char *>(block.get());
    size_t n = render_quoted(buffer, capacity, q.text, q.style, q.extra_quoted, q.marks.left,
                             q.marks.right);
    for (size_t i = capacity; i < capacity + guard_bytes; i++)
        FUZZ_CHECK(block[i] == guard_byte);
    if (n < capacity)
        FUZZ_CHECK(buffer[n] == '\0');
    written->assign(buffer, n < capacity ? n : capacity);
    return n;
}

void check_capacities(const quote_request &q)
{
    std::string full;
    size_t n = render_at(q, 0, &full);
    FUZZ_CHECK(render_at(q, n + 1, &full) == n);
    const size_t capacities[] = {1, 2, n / 2, n > 0 ? n - 1 : 0, n, n + 2};
    for (size_t capacity : capacities) {
        std::string part;
        FUZZ_CHECK(render_at(q, capacity, &part) == n);
        FUZZ_CHECK(full.compare(0, part.size(), part) == 0);
    }
}

void check_quote_name(const char *text)
{
    quote_char_set colon{};
    colon[':' / 32] |= uint32_t{1} << (':' % 32);
    quote_request q = {text, quote_style::shell_escape, &colon, {nullptr, nullptr}};
    std::string expected;
    size_t n = render_at(q, 0, &expected);
    render_at(q, n + 1, &expected);
    errno = EXDEV;
    const char *quoted = quote_name(text);
    FUZZ_CHECK(errno == EXDEV);
    FUZZ_CHECK(quoted == expected);
}

// The same bytes mapped onto characters that never need quotes in a name:
// the harmless ones and the at sign anywhere, and #, ~ and braces after the
// first byte. No "," or "." follows a "{", as a "{", a "," or "..", and a
// "}" in that order would need quotes.
std::string bare_name(const std::string &text)
{
    static constexpr char anywhere[] =
        "%+,-./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ]_abcdefghijklmnopqrstuvwxyz@";
    static constexpr char later[] = "#~{}";
    std::string name;
    bool after_brace = false;
    for (unsigned char b : text) {
        char c = !name.empty() && b % 8 == 0 ? later[(b / 8) % (sizeof later - 1)]
                                              : anywhere[b % (sizeof anywhere - 1)];
        if (after_brace && (c == ',' || c == '.'))
            c = '-';
        after_brace = after_brace || c == '{';
        name += c;
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Switched only when it changes: setlocale is slow beside one rendering.
    static const char *current_locale = nullptr;
    const char *locale = locales[(data[0] >> 2) % std::size(locales)];
    if (locale != current_locale) {
        if (setlocale(LC_ALL, locale) == nullptr)
            return 0;
        current_locale = locale;
    }
    auto style = static_cast<quote_style>((data[0] >> 4) % (static_cast<int>(quote_style::custom) + 1));
    mark_pair marks = style == quote_style::custom ? custom_marks[data[0] % std::size(custom_marks)]
                                                   : mark_pair{nullptr, nullptr};
    quote_char_set extra{};
    if (data[1] != 0)
        extra[data[1] / 32] |= uint32_t{1} << (data[1] % 32);
    const char *text_bytes = reinterpret_cast<const char *>(data + 2);
    std::string text(text_bytes, strnlen(text_bytes, size - 2));

    check_capacities({text.c_str(), style, &extra, marks});
    check_capacities({text.c_str(), style, nullptr, marks});
    check_quote_name(text.c_str());
    if (!text.empty()) {
        std::string bare = bare_name(text);
        FUZZ_CHECK(quote_name(bare.c_str()) == bare);
    }
    return 0;
}
