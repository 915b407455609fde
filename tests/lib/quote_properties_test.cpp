// SPDX-License-Identifier: MIT
// Properties of the quoting engine over many generated texts: a shell style
// always gives a word that the shell reads back as the same bytes, and no
// text makes any style read or write out of bounds, give different results
// at different capacities, or change errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "lib/quote.h"
#include "support/run_program.h"

namespace {

const char *const locales[] = {"C", "C.UTF-8", "zh_CN.GB18030"};

// Mostly the bytes that quoting cares about, multibyte pieces with ASCII
// second bytes among them, and now and then any byte at all.
std::string random_text(std::mt19937 &rng)
{
    static const std::vector<std::string> pieces = {
        " ", "'", "\"", "\\", "$", "`", "!", "#", "~", "{", "}", "?", "*", "[", "]", "^", "|",
        "&", ";", "<", ">", "(", ")", "\n", "\t", "\r", "\a", ":", "=", "@", "%", "-", "a",
        ",", ".", "..", "{a,b}", "{1..3}",
        "Z", "0", "\xc3\xa9", "\xe2\x80\x99", "\xa1\xaf", "\x81\\", "\x81[", "\x81|", "\x81`",
        "\x81\x30\x81\x30", "\xc2\x80", "\xe2\x80", "\x7f",
    };
    std::uniform_int_distribution<size_t> length(0, 8);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() + 3);
    std::uniform_int_distribution<int> any_byte(1, 255);
    std::string text;
    for (size_t n = length(rng); n > 0; n--) {
        size_t p = pick(rng);
        text += p < pieces.size() ? pieces[p] : std::string(1, static_cast<char>(any_byte(rng)));
    }
    return text;
}

std::string render(quote_style style, const std::string &text)
{
    size_t n = render_quoted(nullptr, 0, text.c_str(), style, nullptr, "<", ">");
    std::string out(n + 1, '\0');
    render_quoted(out.data(), out.size(), text.c_str(), style, nullptr, "<", ">");
    out.resize(n);
    return out;
}

// The shell reads bytes here, with brace expansion on as in an interactive
// bash, so a quoted form is safe to paste.
TEST(shell_styles, every_result_reads_back_as_the_same_bytes)
{
    const quote_style styles[] = {quote_style::shell, quote_style::shell_always,
                                  quote_style::shell_escape, quote_style::shell_escape_always};
    std::mt19937 rng(7693);
    std::string missing;
    for (const char *locale : locales) {
        if (setlocale(LC_ALL, locale) == nullptr) {
            missing += std::string(" ") + locale;
            continue;
        }
        SCOPED_TRACE(locale);
        std::string script;
        std::string expected;
        std::vector<std::string> texts, words;
        for (int i = 0; i < 400; i++) {
            std::string text = random_text(rng);
            for (quote_style style : styles) {
                words.push_back(render(style, text));
                texts.push_back(text);
                script += "printf '%s\\0' " + words.back() + "\n";
                expected += text + '\0';
            }
        }
        program_run run;
        run.program = "/bin/bash";
        run.argv = {"bash", "-s"};
        run.input = script;
        program_result r = run_program(run);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        if (r.out != expected) {
            // Point at the first word that did not come back.
            size_t at = 0;
            for (size_t i = 0; i < texts.size(); i++) {
                if (r.out.compare(at, texts[i].size() + 1, texts[i] + '\0') != 0) {
                    ADD_FAILURE() << "word " << words[i] << " is not its text";
                    break;
                }
                at += texts[i].size() + 1;
            }
        }
    }
    setlocale(LC_ALL, "C");
    if (!missing.empty())
        GTEST_SKIP() << "the other locales ran; not installed:" << missing;
}

TEST(every_style, any_text_gives_one_result_at_every_capacity)
{
    std::mt19937 rng(1024);
    std::string missing;
    for (const char *locale : locales) {
        if (setlocale(LC_ALL, locale) == nullptr) {
            missing += std::string(" ") + locale;
            continue;
        }
        SCOPED_TRACE(locale);
        for (int i = 0; i < 300; i++) {
            std::string in = random_text(rng);
            // In a block of exactly its size, so that the sanitizers see a
            // read past the NUL.
            std::vector<char> text(in.begin(), in.end());
            text.push_back('\0');
            text.shrink_to_fit();
            for (int s = 0; s <= static_cast<int>(quote_style::custom); s++) {
                auto style = static_cast<quote_style>(s);
                std::string full = render(style, in);
                size_t n = full.size();
                for (size_t capacity : {size_t{0}, size_t{1}, n / 2, n, n + 1}) {
                    std::vector<char> buffer(capacity + 4, '\x5a');
                    size_t got = render_quoted(buffer.data(), capacity, text.data(), style, nullptr,
                                               "<", ">");
                    size_t fitting = std::min(capacity, n);
                    ASSERT_EQ(got, n);
                    ASSERT_EQ(std::string(buffer.data(), fitting), full.substr(0, fitting));
                    ASSERT_EQ(std::string(buffer.data() + capacity, 4), std::string(4, '\x5a'));
                }
            }
            errno = ENOTDIR;
            quote_name(text.data());
            quote_text(text.data());
            ASSERT_EQ(errno, ENOTDIR);
        }
    }
    setlocale(LC_ALL, "C");
    if (!missing.empty())
        GTEST_SKIP() << "the other locales ran; not installed:" << missing;
}

}  // namespace
