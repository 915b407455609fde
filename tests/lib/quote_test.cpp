// SPDX-License-Identifier: MIT
// quote_name and quote_text as diagnostics use them, the shared result
// buffer, and the locale helpers beneath the engine.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "lib/locale_chars.h"
#include "lib/quote.h"

namespace {

// Tests switch LC_ALL as they need and go back to "C" afterwards; a test
// whose locale is not installed is skipped.
class in_locale : public testing::Test {
protected:
    static bool have(const char *name) { return setlocale(LC_ALL, name) != nullptr; }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

struct quoted {
    std::string in, out;
};

void expect_names(const std::initializer_list<quoted> &cases)
{
    for (const auto &c : cases)
        EXPECT_EQ(quote_name(c.in.c_str()), c.out) << "name " << c.in;
}

void expect_texts(const std::initializer_list<quoted> &cases)
{
    for (const auto &c : cases)
        EXPECT_EQ(quote_text(c.in.c_str()), c.out) << "text " << c.in;
}

using quote_name_test = in_locale;

TEST_F(quote_name_test, names_are_shell_words_and_a_colon_forces_quotes)
{
    have("C");
    expect_names({
        {"abc", "abc"},
        {"dir/file.txt", "dir/file.txt"},
        {"-", "-"},
        {"x~", "x~"},
        {"{}", "{}"},
        {"a@b", "a@b"},
        {"", "''"},
        {"a b", "'a b'"},
        {"a:b", "'a:b'"},
        {":", "':'"},
        {"~x", "'~x'"},
        {"#x", "'#x'"},
        {"{", "'{'"},
        {"a\\b", "'a\\b'"},
        {"it's", "\"it's\""},
        // The colon is protected by the double quotes, not escaped.
        {"it's:", "\"it's:\""},
        {"a\nb", "'a'$'\\n''b'"},
        {"a'b\n", "'a'\\''b'$'\\n'"},
        {"\n'x\n", "''$'\\n'\\''x'$'\\n'"},
        {"\xc3\xa9", "''$'\\303\\251'"},
    });
}

// Pasted into a shell, a bare {a,b} would name the files a and b.
TEST_F(quote_name_test, names_a_shell_would_brace_expand_are_quoted)
{
    for (const char *locale : {"C", "C.UTF-8"}) {
        if (!have(locale))
            continue;  // covered where the locale is installed
        SCOPED_TRACE(locale);
        expect_names({
            {"{important,junk}", "'{important,junk}'"},
            {"x{1..3}", "'x{1..3}'"},
            {"a{,.bak}", "'a{,.bak}'"},
            {"{a,b}:", "'{a,b}:'"},
            {"{}", "{}"},
            {"a{b", "a{b"},
            {"a{b}c", "a{b}c"},
            {"a,{b}", "a,{b}"},
        });
    }
}

TEST_F(quote_name_test, printable_characters_of_the_locale_stay_bare)
{
    if (!have("C.UTF-8"))
        GTEST_SKIP() << "C.UTF-8 is not installed";
    expect_names({{"\xc3\xa9", "\xc3\xa9"}, {"\xc3\xa9:", "'\xc3\xa9:'"}, {"a\xff", "'a'$'\\377'"}});
}

TEST_F(quote_name_test, errno_survives_a_failed_decoding)
{
    if (!have("C.UTF-8"))
        GTEST_SKIP() << "C.UTF-8 is not installed";
    errno = ENOENT;
    EXPECT_STREQ(quote_name("a\xff"), "'a'$'\\377'");
    EXPECT_EQ(errno, ENOENT);
}

using quote_text_test = in_locale;

TEST_F(quote_text_test, c_locale_uses_apostrophes)
{
    have("C");
    expect_texts({
        {"abc", "'abc'"},
        {"", "''"},
        {"it's", "'it\\'s'"},
        {"a\nb", "'a\\nb'"},
        {"a\\b", "'a\\\\b'"},
        {"\x01", "'\\001'"},
        {"a:b", "'a:b'"},
    });
}

TEST_F(quote_text_test, utf8_locale_uses_curved_marks)
{
    if (!have("en_US.UTF-8"))
        GTEST_SKIP() << "en_US.UTF-8 is not installed";
    expect_texts({
        {"abc", "\xe2\x80\x98" "abc\xe2\x80\x99"},
        {"it's", "\xe2\x80\x98it's\xe2\x80\x99"},
        {"a\xe2\x80\x99", "\xe2\x80\x98" "a\\\xe2\x80\x99\xe2\x80\x99"},
    });
}

TEST_F(quote_text_test, gb18030_locale_uses_its_own_marks)
{
    if (!have("zh_CN.GB18030"))
        GTEST_SKIP() << "zh_CN.GB18030 is not installed";
    expect_texts({{"abc", "\xa1\xae" "abc\xa1\xaf"}, {"it's", "\xa1\xaeit's\xa1\xaf"}});
}

// Results beyond the first 256 bytes move the shared buffer to the heap;
// errno survives both that and the quoting itself.
TEST(quote_slot, long_results_come_back_whole_and_keep_errno)
{
    std::string name(300, 'n');
    std::string text(400, '\n');
    std::string quoted_text = "'";
    for (size_t i = 0; i < text.size(); i++)
        quoted_text += "\\n";
    quoted_text += "'";

    errno = ENOENT;
    const char *first = quote_name(name.c_str());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(first, name);

    errno = EACCES;
    EXPECT_EQ(quote_text(text.c_str()), quoted_text);
    EXPECT_EQ(errno, EACCES);

    // A shorter result reuses the grown buffer.
    errno = EIO;
    const char *grown = quote_name((name + ":").c_str());
    EXPECT_EQ(grown, "'" + name + ":'");
    EXPECT_EQ(quote_name("a b"), std::string("'a b'"));
    EXPECT_EQ(quote_name("x"), grown);
    EXPECT_EQ(errno, EIO);
}

// Whatever size the shared buffer has reached, some length in this range
// fills it exactly, and the result must still get its NUL.
TEST(quote_slot, every_length_is_terminated)
{
    std::string name;
    for (size_t length = 1; length <= 4096; length++) {
        name += 'n';
        ASSERT_EQ(quote_name(name.c_str()), name);
    }
}

TEST(quote_slot, a_name_and_errno_may_be_read_in_either_order)
{
    errno = EPERM;
    std::string quoted = quote_name("a b");
    int after = errno;
    EXPECT_EQ(quoted, "'a b'");
    EXPECT_EQ(after, EPERM);
}

TEST(quote_into_slot, custom_options_reach_the_engine)
{
    quote_options options = {quote_style::custom, {}, "[", "]"};
    set_char_quoted(options, 'x');
    EXPECT_STREQ(quote_into_slot("axb]", options), "[a\\xb\\]]");
}

using locale_chars_test = in_locale;

TEST_F(locale_chars_test, only_c_and_posix_count_as_the_c_locale)
{
    have("C");
    EXPECT_FALSE(is_non_c_locale(LC_CTYPE));
    have("POSIX");
    EXPECT_FALSE(is_non_c_locale(LC_CTYPE));
    if (!have("C.UTF-8"))
        GTEST_SKIP() << "C.UTF-8 is not installed";
    EXPECT_TRUE(is_non_c_locale(LC_CTYPE));
    // Each category is asked on its own.
    setlocale(LC_MESSAGES, "POSIX");
    EXPECT_FALSE(is_non_c_locale(LC_MESSAGES));
    EXPECT_TRUE(is_non_c_locale(LC_CTYPE));
    EXPECT_STREQ(charset_name(), "UTF-8");
}

TEST_F(locale_chars_test, printable_text_depends_on_the_locale)
{
    struct {
        const char *text;
        bool in_c, in_utf8;
    } cases[] = {
        {"", true, true},
        {"a b~", true, true},
        {"\xc3\xa9", false, true},
        {"a\tb", false, false},
        {"a\nb", false, false},
        {"a\rb", false, false},
        {"\x1b[8m", false, false},
        {"\x7f", false, false},
        {"a\xff", false, false},
        // Incomplete at the end; U+0080 is a control character.
        {"a\xe2\x80", false, false},
        {"\xc2\x80", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        have("C");
        EXPECT_EQ(printable_in_locale(c.text), c.in_c);
        if (have("C.UTF-8")) {
            EXPECT_EQ(printable_in_locale(c.text), c.in_utf8);
        }
    }
}

TEST_F(locale_chars_test, the_c_locale_takes_a_bad_byte_as_itself)
{
    have("C");
    wchar_t wc = 0;
    mbstate_t state{};
    EXPECT_EQ(safe_mbrtowc(&wc, "\xff", 1, &state), 1u);
    EXPECT_EQ(wc, 0xff);
    state = {};
    EXPECT_EQ(safe_mbrtowc(&wc, "a", 1, &state), 1u);
    EXPECT_EQ(wc, L'a');
    state = {};
    // No byte to take: what mbrtowc says stands.
    EXPECT_EQ(safe_mbrtowc(&wc, "", 0, &state), static_cast<size_t>(-2));
}

TEST_F(locale_chars_test, other_locales_report_bad_sequences)
{
    if (!have("C.UTF-8"))
        GTEST_SKIP() << "C.UTF-8 is not installed";
    wchar_t wc = 0;
    mbstate_t state{};
    EXPECT_EQ(safe_mbrtowc(&wc, "\xff", 1, &state), static_cast<size_t>(-1));
    state = {};
    EXPECT_EQ(safe_mbrtowc(&wc, "\xe2\x80", 2, &state), static_cast<size_t>(-2));
    state = {};
    EXPECT_EQ(safe_mbrtowc(&wc, "\xe2\x80\x99", 3, &state), 3u);
    EXPECT_EQ(wc, 0x2019);
}

}  // namespace
