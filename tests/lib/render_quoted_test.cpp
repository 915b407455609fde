// SPDX-License-Identifier: MIT
// The quoting engine, style by style, in the "C", UTF-8 and GB18030 locales:
// the exact bytes of every result, and that every capacity gets the full
// length and never a byte past its end.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "lib/render_quoted.h"

namespace {

enum class charset { c, utf8, gb18030 };

struct locale_case {
    const char *name;
    charset column;
};

// Names the locale in failure messages, in place of the struct's bytes.
void PrintTo(const locale_case &c, std::ostream *out)
{
    *out << c.name;
}

// One input and its quoted form; a locale without its own column expects
// the "C" result. In the locale styles « and » stand for the locale's marks.
struct quote_row {
    std::string in;
    std::string c;
    std::optional<std::string> utf8 = std::nullopt;
    std::optional<std::string> gb18030 = std::nullopt;
};

struct mark_pair {
    std::string left, right;
};

const std::string guard(16, '\xa5');

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string printable(const std::string &bytes)
{
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7f) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

// Renders at every capacity from 0 to one past the length: the length is
// always the full one, the fitting prefix is right, the NUL is there only
// when it fits, and the guard bytes after the capacity are never touched.
void expect_quoted(quote_style style, const std::string &in, const std::string &expected,
                   const quote_char_set *extra = nullptr, const char *left = nullptr,
                   const char *right = nullptr)
{
    SCOPED_TRACE(testing::Message() << "input " << printable(in));
    // The text sits in a block of exactly its size, so that the sanitizers
    // see any read past its NUL.
    std::vector<char> text(in.begin(), in.end());
    text.push_back('\0');
    text.shrink_to_fit();
    size_t n = render_quoted(nullptr, 0, text.data(), style, extra, left, right);
    ASSERT_EQ(n, expected.size()) << "expected " << printable(expected);
    for (size_t capacity = 0; capacity <= n + 1; capacity++) {
        std::string buffer = std::string(capacity, '\x5a') + guard;
        size_t got = render_quoted(buffer.data(), capacity, text.data(), style, extra, left, right);
        size_t fitting = std::min(capacity, n);
        bool ok = got == n && buffer.compare(0, fitting, expected, 0, fitting) == 0
            && (n >= capacity || buffer[n] == '\0') && buffer.compare(capacity, guard.size(), guard) == 0;
        ASSERT_TRUE(ok) << "capacity " << capacity << ": got " << printable(buffer) << " length "
                        << got << ", expected " << printable(expected);
    }
}

class quote_styles : public testing::TestWithParam<locale_case> {
protected:
    void SetUp() override
    {
        if (setlocale(LC_ALL, GetParam().name) == nullptr)
            GTEST_SKIP() << GetParam().name << " is not installed";
    }
    void TearDown() override { setlocale(LC_ALL, "C"); }

    const std::string &expected(const quote_row &row) const
    {
        switch (GetParam().column) {
        case charset::utf8: return row.utf8 ? *row.utf8 : row.c;
        case charset::gb18030: return row.gb18030 ? *row.gb18030 : row.c;
        default: return row.c;
        }
    }

    void expect_table(quote_style style, const std::vector<quote_row> &rows,
                      const mark_pair &marks = {})
    {
        for (const auto &row : rows) {
            std::string want = replace_all(replace_all(expected(row), "«", marks.left), "»", marks.right);
            expect_quoted(style, row.in, want);
        }
    }

    // The marks of the "locale" style, or of "clocale" when asked for.
    mark_pair locale_marks(bool clocale) const
    {
        switch (GetParam().column) {
        case charset::utf8: return {"\xe2\x80\x98", "\xe2\x80\x99"};
        case charset::gb18030: return {"\xa1\xae", "\xa1\xaf"};
        default: return clocale ? mark_pair{"\"", "\""} : mark_pair{"'", "'"};
        }
    }
};

TEST_P(quote_styles, literal_leaves_every_byte_alone)
{
    const std::string inputs[] = {"", "abc", "a b", "it's", "a\nb", "a\\b", "\x01\x7f",
                                  "\xc3\xa9", "a\xff" "z", "a\xe2\x80", "a\"b$"};
    for (const auto &in : inputs)
        expect_quoted(quote_style::literal, in, in);
}

TEST_P(quote_styles, shell_quotes_only_what_the_shell_would_split_or_expand)
{
    expect_table(quote_style::shell, {
        {"", "''"},
        {"abc", "abc"},
        {"a b", "'a b'"},
        {"{", "'{'"},
        {"{}", "{}"},
        {"#x", "'#x'"},
        {"x#", "x#"},
        {"~x", "'~x'"},
        {"x~", "x~"},
        {"a@b", "a@b"},
        {"it's", "\"it's\""},
        {"a'b\n", "'a'\\''b\n'"},
        {"a\nb", "'a\nb'"},
        {"a\\b", "'a\\b'"},
        {"a?b", "'a?b'"},
        {"a\"b", "'a\"b'"},
        {"\x01\x7f", "\x01\x7f"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\x81\\", "'\x81\\'"},
        {"\x81[", "'\x81['"},
        {"a\xe2\x80", "a\xe2\x80"},
    });
}

// A word with a "{", then a "," or "..", then a "}" would be brace-expanded
// into other words.
TEST_P(quote_styles, bare_shell_styles_quote_what_brace_expansion_would_change)
{
    const std::vector<quote_row> rows = {
        {"{a,b}", "'{a,b}'"},
        {"x{1..3}", "'x{1..3}'"},
        {"a{,.bak}", "'a{,.bak}'"},
        {"{..}", "'{..}'"},
        // Only in that order.
        {"a{b", "a{b"},
        {"a{b}c", "a{b}c"},
        {"a,{b}", "a,{b}"},
        {"a{b}.,", "a{b}.,"},
        {"{.}", "{.}"},
        {"{a,b", "{a,b"},
    };
    expect_table(quote_style::shell, rows);
    expect_table(quote_style::shell_escape, rows);
}

TEST_P(quote_styles, shell_always_uses_apostrophes_or_plain_double_quotes)
{
    expect_table(quote_style::shell_always, {
        {"", "''"},
        {"abc", "'abc'"},
        {"a b", "'a b'"},
        {"it's", "\"it's\""},
        {"'", "\"'\""},
        {"a'b\n", "'a'\\''b\n'"},
        {"\n'x\n", "'\n'\\''x\n'"},
        {"a\\b", "'a\\b'"},
        {"\x01", "'\x01'"},
        // An unprintable byte cannot stand in double quotes.
        {"it's \xc3\xa9", "'it'\\''s \xc3\xa9'", "\"it's \xc3\xa9\"", "\"it's \xc3\xa9\""},
    });
}

TEST_P(quote_styles, shell_escape_writes_escape_segments_once_quoted)
{
    expect_table(quote_style::shell_escape, {
        {"", "''"},
        {"abc", "abc"},
        {"dir/file.txt", "dir/file.txt"},
        {"-", "-"},
        {"a b", "'a b'"},
        {"{", "'{'"},
        {"}", "'}'"},
        {"{}", "{}"},
        // Quoted, the braces need no escape of their own.
        {"{a,b}\n", "'{a,b}'$'\\n'"},
        {"#x", "'#x'"},
        {"x#", "x#"},
        {"~x", "'~x'"},
        {"x~", "x~"},
        {"a@b", "a@b"},
        {"a:b", "a:b"},
        {"it's", "\"it's\""},
        {"a'b\n", "'a'\\''b'$'\\n'"},
        {"\n'x\n", "''$'\\n'\\''x'$'\\n'"},
        {"a\nb", "'a'$'\\n''b'"},
        {"a\\b", "'a\\b'"},
        {"a?b", "'a?b'"},
        {"\t", "''$'\\t'"},
        {"\x01", "''$'\\001'"},
        {"\x7f", "''$'\\177'"},
        {"\xc3\xa9", "''$'\\303\\251'", "\xc3\xa9", "\xc3\xa9"},
        // U+0080 is a control character; in GB18030 the same bytes are a letter.
        {"\xc2\x80", "''$'\\302\\200'", "''$'\\302\\200'", "\xc2\x80"},
        {"a\xff" "z", "'a'$'\\377''z'"},
        // Incomplete in UTF-8, a whole character in GB18030.
        {"a\xe2\x80", "'a'$'\\342\\200'", "'a'$'\\342\\200'", "a\xe2\x80"},
        // A GB18030 character whose second byte is a backslash.
        {"\x81\\", "''$'\\201''\\'", "''$'\\201''\\'", "'\x81\\'"},
        {"\xe2\x80\x99", "''$'\\342\\200\\231'", "\xe2\x80\x99", "'\xe2\x80'$'\\231'"},
        // The start of a four-byte GB18030 character, cut short: one
        // unprintable character to the end.
        {"a\x81\x30", "'a'$'\\201''0'", "'a'$'\\201''0'", "'a'$'\\201\\060'"},
        // A four-byte GB18030 control character; elsewhere bytes and digits.
        {"\x81\x30\x81\x30", "''$'\\201''0'$'\\201''0'", "''$'\\201''0'$'\\201''0'",
         "''$'\\201\\060\\201\\060'"},
    });
}

TEST_P(quote_styles, shell_escape_always_quotes_even_harmless_text)
{
    expect_table(quote_style::shell_escape_always, {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"it's\n", "'it'\\''s'$'\\n'"},
        {"a\nb", "'a'$'\\n''b'"},
        {"\a\b\t\n\v\f\r", "''$'\\a\\b\\t\\n\\v\\f\\r'"},
        {"a\\b", "'a\\b'"},
        {"\xc3\xa9", "''$'\\303\\251'", "'\xc3\xa9'", "'\xc3\xa9'"},
        {"it's \xc3\xa9", "'it'\\''s '$'\\303\\251'", "\"it's \xc3\xa9\"", "\"it's \xc3\xa9\""},
    });
}

TEST_P(quote_styles, c_escapes_inside_double_quotes)
{
    expect_table(quote_style::c, {
        {"", "\"\""},
        {"abc", "\"abc\""},
        {"a b", "\"a b\""},
        {"it's", "\"it's\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"a?b", "\"a?b\""},
        {"$`!#~{", "\"$`!#~{\""},
        {"\a\b\t\n\v\f\r", "\"\\a\\b\\t\\n\\v\\f\\r\""},
        {"\x01\x7f", "\"\\001\\177\""},
        {"\xc3\xa9", "\"\\303\\251\"", "\"\xc3\xa9\"", "\"\xc3\xa9\""},
        {"a\xff" "z", "\"a\\377z\""},
        {"a\xe2\x80", "\"a\\342\\200\"", "\"a\\342\\200\"", "\"a\xe2\x80\""},
    });
}

TEST_P(quote_styles, c_maybe_adds_quotes_only_for_an_escape)
{
    expect_table(quote_style::c_maybe, {
        {"", ""},
        {"abc", "abc"},
        {"a b", "a b"},
        {"it's", "it's"},
        {"#{?", "#{?"},
        {"{a,b}", "{a,b}"},
        {"a\\b", "a\\b"},
        {"a\\b\n", "\"a\\\\b\\n\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\nb", "\"a\\nb\""},
        {"\x01", "\"\\001\""},
        {"\xc3\xa9", "\"\\303\\251\"", "\xc3\xa9", "\xc3\xa9"},
    });
}

TEST_P(quote_styles, escape_has_the_escapes_of_c_without_quotes)
{
    expect_table(quote_style::escape, {
        {"", ""},
        {"abc", "abc"},
        {"a b'\"", "a b'\""},
        {"a\nb", "a\\nb"},
        {"a\\b", "a\\\\b"},
        {"\x01", "\\001"},
        {"\xc3\xa9", "\\303\\251", "\xc3\xa9", "\xc3\xa9"},
        {"a\xff" "z", "a\\377z"},
    });
}

TEST_P(quote_styles, locale_uses_the_locale_marks_and_escapes_the_right_one)
{
    expect_table(quote_style::locale, {
        {"", "«»"},
        {"abc", "«abc»"},
        {"a b", "«a b»"},
        {"it's", "«it\\'s»", "«it's»", "«it's»"},
        {"a\"b", "«a\"b»"},
        {"a\nb", "«a\\nb»"},
        {"a\\b", "«a\\\\b»"},
        {"\x01", "«\\001»"},
        {"\xc3\xa9", "«\\303\\251»", "«\xc3\xa9»", "«\xc3\xa9»"},
        // U+2019 is the right mark in UTF-8; in GB18030 its bytes are a
        // letter and a lone lead byte.
        {"\xe2\x80\x99", "«\\342\\200\\231»", "«\\\xe2\x80\x99»", "«\xe2\x80\\231»"},
        // The GB18030 right mark.
        {"a\xa1\xaf" "b", "«a\\241\\257b»", "«a\\241\\257b»", "«a\\\xa1\xaf" "b»"},
        // A GB18030 character's second byte is no backslash of its own.
        {"\x81\\", "«\\201\\\\»", "«\\201\\\\»", "«\x81\\»"},
    }, locale_marks(false));
}

TEST_P(quote_styles, clocale_falls_back_to_double_quotes)
{
    expect_table(quote_style::clocale, {
        {"", "«»"},
        {"abc", "«abc»"},
        {"it's", "«it's»"},
        {"a\"b", "«a\\\"b»", "«a\"b»", "«a\"b»"},
    }, locale_marks(true));
}

TEST_P(quote_styles, custom_marks_are_escaped_only_where_they_fit)
{
    const std::vector<quote_row> rows = {
        {"abc", "<<abc>>"},
        {"a>>b", "<<a\\>>b>>"},
        {"a>", "<<a>>>"},
        {">", "<<>>>"},
        {"a\nb", "<<a\\nb>>"},
        {"it's", "<<it's>>"},
    };
    for (const auto &row : rows)
        expect_quoted(quote_style::custom, row.in, row.c, nullptr, "<<", ">>");
}

INSTANTIATE_TEST_SUITE_P(locales, quote_styles,
                         testing::Values(locale_case{"C", charset::c},
                                         locale_case{"C.UTF-8", charset::utf8},
                                         locale_case{"en_US.UTF-8", charset::utf8},
                                         locale_case{"zh_CN.GB18030", charset::gb18030}),
                         [](const testing::TestParamInfo<locale_case> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// '_' is bit 31 of word 2 and '`' bit 0 of word 3; their neighbours '^' and
// 'a' are not in the set.
TEST(extra_quoted, escapes_only_the_named_bytes_where_the_style_allows)
{
    quote_char_set set{};
    set[95 / 32] |= 1u << (95 % 32);
    set[96 / 32] |= 1u << (96 % 32);
    struct {
        quote_style style;
        std::string in, out;
    } cases[] = {
        {quote_style::literal, "x_y", "x_y"},
        {quote_style::shell_always, "x_y", "'x_y'"},
        // A bare style is forced into quotes, which protect the byte.
        {quote_style::shell, "x_y", "'x_y'"},
        {quote_style::shell_escape, "x_y", "'x_y'"},
        {quote_style::c_maybe, "x_y", "\"x_y\""},
        {quote_style::c, "x_y", "\"x\\_y\""},
        {quote_style::c, "^`a", "\"^\\`a\""},
        {quote_style::escape, "x_y", "x\\_y"},
        {quote_style::locale, "x_y", "'x\\_y'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        expect_quoted(c.style, c.in, c.out, &set);
    }
}

TEST(render_quoted, long_results_are_counted_in_full)
{
    std::string in = std::string(300, 'x') + "'" + std::string(300, '\n');
    std::string expected = "'" + std::string(300, 'x') + "'\\''" + "'$'";
    for (int i = 0; i < 300; i++)
        expected += "\\n";
    expected += "'";
    expect_quoted(quote_style::shell_escape, in, expected);
}

TEST(render_quoted_DeathTest, a_style_outside_the_enumeration_aborts)
{
    char buffer[8];
    EXPECT_DEATH(render_quoted(buffer, sizeof buffer, "a", static_cast<quote_style>(11), nullptr,
                               nullptr, nullptr),
                 "");
    EXPECT_DEATH(render_quoted(buffer, sizeof buffer, "a", quote_style::custom, nullptr, "<", nullptr),
                 "");
}

TEST(locale_quote_mark, untranslated_marks_follow_the_character_set)
{
    struct {
        const char *locale;
        quote_style style;
        const char *left, *right;
    } cases[] = {
        {"C", quote_style::locale, "'", "'"},
        {"C", quote_style::clocale, "\"", "\""},
        {"C.UTF-8", quote_style::clocale, "\xe2\x80\x98", "\xe2\x80\x99"},
        {"zh_CN.GB18030", quote_style::locale, "\xa1\xae", "\xa1\xaf"},
    };
    std::string missing;
    for (const auto &c : cases) {
        if (setlocale(LC_ALL, c.locale) == nullptr) {
            missing += std::string(" ") + c.locale;
            continue;
        }
        SCOPED_TRACE(c.locale);
        EXPECT_STREQ(locale_quote_mark(quote_mark::left, c.style), c.left);
        EXPECT_STREQ(locale_quote_mark(quote_mark::right, c.style), c.right);
    }
    setlocale(LC_ALL, "C");
    if (!missing.empty())
        GTEST_SKIP() << "the other locales ran; not installed:" << missing;
}

}  // namespace
