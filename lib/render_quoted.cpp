// SPDX-License-Identifier: MIT
#include "lib/render_quoted.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string_view>
#include <strings.h>

#include "lib/i18n.h"
#include "lib/locale_chars.h"

namespace {

// How a byte is treated before the style's rules look at it.
enum class byte_class : uint8_t {
    other,            // decided by the locale: printable or not, maybe multibyte
    harmless,
    space,
    shell_special,
    leading_special,  // special to the shell at the start of a word only
    brace,            // special to the shell alone or in a brace expansion
    apostrophe,
    question_mark,
    backslash,
    control_escape,        // has a letter escape
    control_shell_escape,  // has a letter escape and splits shell words
};

constexpr void set_class(std::array<byte_class, 256> &table, std::string_view bytes,
                         byte_class cls)
{
    for (char b : bytes)
        table[static_cast<unsigned char>(b)] = cls;
}

constexpr std::array<byte_class, 256> make_byte_classes()
{
    std::array<byte_class, 256> table{};
    set_class(table, "%+,-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ]_abcdefghijklmnopqrstuvwxyz",
              byte_class::harmless);
    set_class(table, " ", byte_class::space);
    set_class(table, "!\"$&()*;<=>[^`|", byte_class::shell_special);
    set_class(table, "#~", byte_class::leading_special);
    set_class(table, "{}", byte_class::brace);
    set_class(table, "'", byte_class::apostrophe);
    set_class(table, "?", byte_class::question_mark);
    set_class(table, "\\", byte_class::backslash);
    set_class(table, "\a\b\v\f", byte_class::control_escape);
    set_class(table, "\t\n\r", byte_class::control_shell_escape);
    return table;
}

constexpr std::array<byte_class, 256> byte_classes = make_byte_classes();
static_assert(byte_classes['@'] == byte_class::other && byte_classes[0x7f] == byte_class::other);

constexpr std::string_view escape_letter(unsigned char ch)
{
    switch (ch) {
    case '\a': return "a";
    case '\b': return "b";
    case '\t': return "t";
    case '\n': return "n";
    case '\v': return "v";
    case '\f': return "f";
    default: return "r";
    }
}

// Whether a byte can stand both in a double-quoted C string and in a
// single-quoted shell word, unchanged. `leading` is true for # and ~ at the
// start of the text and for a brace that is the whole text.
constexpr bool class_compatible(byte_class cls, bool leading)
{
    switch (cls) {
    case byte_class::harmless:
    case byte_class::space:
    case byte_class::apostrophe: return true;
    case byte_class::leading_special:
    case byte_class::brace: return leading;
    default: return false;
    }
}

enum class step { go_on, force_quoting };

// What a pass leaves to do: nothing, start over fully quoted, start over
// in double quotes, or write out what the scan-only mode only counted.
enum class pass_end { done, force_quoting, double_quotes, write_out };

struct quote_engine {
    char *buffer;
    size_t capacity;
    size_t len;  // every byte of the quoted form, also those that did not fit
    const char *text;
    size_t text_len;
    bool shell;  // one of the four shell styles
    bool bare;   // quotes left out for as long as nothing needs them
    bool backslash_escapes;
    std::string_view opening;
    std::string_view closing;  // appended at the end, escaped inside the text
    const quote_char_set *extra_quoted;
    bool segment_open;  // a $'...' segment is open
    bool apostrophe_seen;
    bool all_compatible;
    size_t saved_capacity;  // nonzero from the first apostrophe on
};

void store(quote_engine &e, char c)
{
    if (e.len < e.capacity)
        e.buffer[e.len] = c;
    e.len++;
}

void store_all(quote_engine &e, std::string_view bytes)
{
    for (char c : bytes)
        store(e, c);
}

// In the shell styles this closes a $'...' segment first, so the byte
// lands in an ordinary single-quoted string.
void store_plain(quote_engine &e, char ch)
{
    if (e.shell && e.segment_open) {
        store_all(e, "''");
        e.segment_open = false;
    }
    store(e, ch);
}

// A backslash and its escape text; the shell styles need a $'...' segment
// for it. A bare text cannot hold an escape, so quoting is forced.
step store_escaped(quote_engine &e, std::string_view escape)
{
    if (e.bare)
        return step::force_quoting;
    if (e.shell && !e.segment_open) {
        store_all(e, "'$'");
        e.segment_open = true;
    }
    store(e, '\\');
    store_all(e, escape);
    return step::go_on;
}

bool in_set(const quote_char_set *set, unsigned char ch)
{
    return set != nullptr && (((*set)[ch / 32] >> (ch % 32)) & 1) != 0;
}

step default_decision(quote_engine &e, char ch, bool closing_here)
{
    bool extra = ((e.backslash_escapes && !e.shell) || e.bare)
        && in_set(e.extra_quoted, static_cast<unsigned char>(ch));
    if (extra || closing_here)
        return store_escaped(e, std::string_view(&ch, 1));
    store_plain(e, ch);
    return step::go_on;
}

// Only styles outside the shell family escape their closing mark, and only
// a mark that fits in the rest of the text is compared.
bool closing_starts_at(const quote_engine &e, size_t i)
{
    return e.backslash_escapes && !e.shell && !e.closing.empty()
        && e.closing.size() <= e.text_len - i
        && memcmp(e.text + i, e.closing.data(), e.closing.size()) == 0;
}

// In single quotes an apostrophe reads '\''. Whether that beats plain double
// quotes is known only at the end of the text, so the pass only counts from
// here on.
step handle_apostrophe(quote_engine &e, bool closing_here)
{
    if (!e.shell)
        return default_decision(e, '\'', closing_here);
    if (e.bare)
        return step::force_quoting;
    if (e.capacity != 0 && e.saved_capacity == 0) {
        e.saved_capacity = e.capacity;
        e.capacity = 0;
    }
    store_all(e, "'\\'");
    e.segment_open = false;
    e.apostrophe_seen = true;
    store_plain(e, '\'');
    return step::go_on;
}

step handle_backslash(quote_engine &e, bool closing_here)
{
    if (e.shell) {
        if (e.bare)
            return step::force_quoting;
        store_plain(e, '\\');
        return step::go_on;
    }
    if (!e.backslash_escapes)
        return default_decision(e, '\\', closing_here);
    if (e.bare && !e.closing.empty()) {
        store_plain(e, '\\');
        return step::go_on;
    }
    return store_escaped(e, "\\");
}

// A later byte of a character may be read as ASCII by a shell that does
// not know the encoding.
bool has_shell_special_tail(const char *piece, size_t n)
{
    for (size_t k = 1; k < n; k++) {
        char b = piece[k];
        if (b == '[' || b == '\\' || b == '^' || b == '`' || b == '|')
            return true;
    }
    return false;
}

struct decoded_char {
    size_t length;  // bytes; 0 when the first piece decoded to nothing
    bool printable;
    bool force_quoting;
};

// A character of a multibyte locale, read piece by piece until the
// conversion state is initial again.
decoded_char decode_char(const quote_engine &e, size_t i)
{
    constexpr size_t invalid_sequence = static_cast<size_t>(-1);
    constexpr size_t incomplete_sequence = static_cast<size_t>(-2);
    decoded_char d{0, true, false};
    mbstate_t state{};
    do {
        const char *piece = e.text + i + d.length;
        wchar_t wc;
        size_t n = safe_mbrtowc(&wc, piece, e.text_len - i - d.length, &state);
        if (n == 0)
            break;
        if (n == invalid_sequence) {
            d.printable = false;
            break;
        }
        if (n == incomplete_sequence) {
            d.printable = false;
            d.length = e.text_len - i;
            break;
        }
        if (e.shell && e.bare && has_shell_special_tail(piece, n)) {
            d.force_quoting = true;
            break;
        }
        if (!iswprint(static_cast<wint_t>(wc)))
            d.printable = false;
        d.length += n;
    } while (!mbsinit(&state));
    return d;
}

decoded_char read_char(const quote_engine &e, size_t i)
{
    if (MB_CUR_MAX == 1)
        return {1, isprint(static_cast<unsigned char>(e.text[i])) != 0, false};
    return decode_char(e, i);
}

// Escaped bytes become three octal digits each; printable ones go out as
// they are, after a backslash when the closing mark starts here.
step store_char_bytes(quote_engine &e, size_t i, size_t count, bool printable, bool closing_here)
{
    if (e.backslash_escapes && !printable) {
        for (size_t k = i; k < i + count; k++) {
            auto b = static_cast<unsigned char>(e.text[k]);
            const char octal[3] = {static_cast<char>('0' + (b >> 6)),
                                   static_cast<char>('0' + ((b >> 3) & 7)),
                                   static_cast<char>('0' + (b & 7))};
            if (store_escaped(e, std::string_view(octal, 3)) == step::force_quoting)
                return step::force_quoting;
        }
        return step::go_on;
    }
    if (closing_here)
        store(e, '\\');
    for (size_t k = i; k < i + count; k++)
        store_plain(e, e.text[k]);
    return step::go_on;
}

// On return, i is on the last byte of the character.
step handle_other(quote_engine &e, size_t &i, bool closing_here)
{
    decoded_char d = read_char(e, i);
    if (d.force_quoting)
        return step::force_quoting;
    if (!d.printable)
        e.all_compatible = false;
    if (d.length <= 1 && (d.printable || !e.backslash_escapes))
        return default_decision(e, e.text[i], closing_here);
    size_t count = std::max<size_t>(d.length, 1);
    step s = store_char_bytes(e, i, count, d.printable, closing_here);
    i += count - 1;
    return s;
}

step handle_class(quote_engine &e, byte_class cls, char ch, bool leading, bool closing_here)
{
    bool force_if_bare_shell = e.shell && e.bare;
    switch (cls) {
    case byte_class::leading_special:
    case byte_class::brace:
        if (!leading)
            return default_decision(e, ch, closing_here);
        [[fallthrough]];
    case byte_class::space:
    case byte_class::shell_special:
    case byte_class::question_mark:
        if (force_if_bare_shell)
            return step::force_quoting;
        return default_decision(e, ch, closing_here);
    case byte_class::apostrophe: return handle_apostrophe(e, closing_here);
    case byte_class::backslash: return handle_backslash(e, closing_here);
    case byte_class::control_shell_escape:
        if (force_if_bare_shell)
            return step::force_quoting;
        [[fallthrough]];
    case byte_class::control_escape:
        if (e.backslash_escapes)
            return store_escaped(e, escape_letter(static_cast<unsigned char>(ch)));
        return default_decision(e, ch, closing_here);
    default: return default_decision(e, ch, closing_here);
    }
}

// On return, i is on the last byte of the character that starts at i.
step handle_char(quote_engine &e, size_t &i)
{
    bool closing_here = closing_starts_at(e, i);
    if (closing_here && e.bare)
        return step::force_quoting;
    char ch = e.text[i];
    byte_class cls = byte_classes[static_cast<unsigned char>(ch)];
    if (cls == byte_class::other)
        return handle_other(e, i, closing_here);
    bool leading = (cls == byte_class::leading_special && i == 0)
        || (cls == byte_class::brace && e.text_len == 1);
    if (!class_compatible(cls, leading))
        e.all_compatible = false;
    return handle_class(e, cls, ch, leading, closing_here);
}

pass_end end_of_text(quote_engine &e)
{
    if (e.len == 0 && e.shell && e.bare)
        return pass_end::force_quoting;
    if (e.shell && !e.bare && e.apostrophe_seen) {
        if (e.all_compatible)
            return pass_end::double_quotes;
        if (e.capacity == 0 && e.saved_capacity != 0)
            return pass_end::write_out;
    }
    if (!e.bare)
        store_all(e, e.closing);
    if (e.len < e.capacity)
        e.buffer[e.len] = '\0';
    return pass_end::done;
}

// A "{", then a "," or "..", then a "}": the shell would turn the word into
// several others (a{,.bak} into a and a.bak), so the bare styles quote it.
bool may_brace_expand(std::string_view text)
{
    size_t open = text.find('{');
    if (open == std::string_view::npos)
        return false;
    size_t comma = text.find(',', open + 1);
    size_t dots = text.find("..", open + 1);
    if (comma == std::string_view::npos && dots == std::string_view::npos)
        return false;
    size_t after = comma < dots ? comma + 1 : dots + 2;
    return text.find('}', after) != std::string_view::npos;
}

pass_end run_pass(quote_engine &e)
{
    e.len = 0;
    e.segment_open = false;
    if (e.shell && e.bare && may_brace_expand({e.text, e.text_len}))
        return pass_end::force_quoting;
    store_all(e, e.opening);
    for (size_t i = 0; i < e.text_len; i++) {
        if (handle_char(e, i) == step::force_quoting)
            return pass_end::force_quoting;
    }
    return end_of_text(e);
}

struct style_setup {
    bool shell;
    bool bare;
    bool backslash_escapes;
    std::string_view opening;
    std::string_view closing;
};

// The styles with fixed marks, in the order of quote_style.
constexpr style_setup fixed_styles[] = {
    // shell  bare   escapes opening closing
    {false, false, false, "", ""},     // literal
    {true, true, false, "", "'"},      // shell
    {true, false, false, "'", "'"},    // shell-always
    {true, true, true, "", "'"},       // shell-escape
    {true, false, true, "'", "'"},     // shell-escape-always
    {false, false, true, "\"", "\""},  // c
    {false, true, true, "", "\""},     // c-maybe
    {false, false, true, "", ""},      // escape
};
static_assert(std::size(fixed_styles) == static_cast<size_t>(quote_style::locale));

style_setup setup_of(quote_style style, const char *left_mark, const char *right_mark)
{
    auto index = static_cast<size_t>(style);
    if (index < std::size(fixed_styles))
        return fixed_styles[index];
    switch (style) {
    case quote_style::locale:
    case quote_style::clocale:
        return {false, false, true, locale_quote_mark(quote_mark::left, style),
                locale_quote_mark(quote_mark::right, style)};
    case quote_style::custom:
        if (left_mark == nullptr || right_mark == nullptr)
            abort();
        return {false, false, true, left_mark, right_mark};
    default: abort();
    }
}

quote_engine set_up(char *buffer, size_t capacity, const char *text, quote_style style,
                    const quote_char_set *extra_quoted, const char *left_mark,
                    const char *right_mark)
{
    style_setup setup = setup_of(style, left_mark, right_mark);
    quote_engine e{};
    e.buffer = buffer;
    e.capacity = capacity;
    e.text = text;
    e.text_len = strlen(text);
    e.shell = setup.shell;
    e.bare = setup.bare;
    e.backslash_escapes = setup.backslash_escapes;
    e.opening = setup.opening;
    e.closing = setup.closing;
    e.extra_quoted = extra_quoted;
    e.all_compatible = true;
    return e;
}

// The styles that start bare give way to these once quoting is forced.
quote_style quoted_form(quote_style style)
{
    switch (style) {
    case quote_style::shell: return quote_style::shell_always;
    case quote_style::shell_escape: return quote_style::shell_escape_always;
    default: return quote_style::c;
    }
}

}  // namespace

const char *locale_quote_mark(quote_mark which, quote_style style)
{
    bool left = which == quote_mark::left;
    const char *msgid = left
        /* TRANSLATORS: The opening quotation mark around arguments in
           messages, for example „ or « or 「. */
        ? N_("`")
        /* TRANSLATORS: The closing quotation mark around arguments in
           messages, for example “ or » or 」. */
        : N_("'");
    const char *translation = _(msgid);
    if (translation != msgid)
        return translation;
    const char *charset = charset_name();
    if (strcasecmp(charset, "UTF-8") == 0)
        return left ? "\xe2\x80\x98" : "\xe2\x80\x99";
    if (strcasecmp(charset, "GB18030") == 0)
        return left ? "\xa1\xae" : "\xa1\xaf";
    return style == quote_style::clocale ? "\"" : "'";
}

// The rules are per character, but three of them change the whole result:
// forced quoting and the switch to double quotes start over under another
// style (so they recurse, at most twice), and the scan-only pass after an
// apostrophe must be written out again with the same counters (so it loops).
size_t render_quoted(char *buffer, size_t capacity, const char *text, quote_style style,
                     const quote_char_set *extra_quoted, const char *left_mark,
                     const char *right_mark)
{
    quote_engine e = set_up(buffer, capacity, text, style, extra_quoted, left_mark, right_mark);
    for (;;) {
        switch (run_pass(e)) {
        case pass_end::done: return e.len;
        case pass_end::force_quoting:
            return render_quoted(buffer, capacity, text, quoted_form(style), nullptr, left_mark,
                                 right_mark);
        case pass_end::double_quotes:
            return render_quoted(buffer, e.saved_capacity, text, quote_style::c, extra_quoted,
                                 left_mark, right_mark);
        case pass_end::write_out: e.capacity = e.saved_capacity; break;
        }
    }
}
