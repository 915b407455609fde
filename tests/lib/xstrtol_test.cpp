// SPDX-License-Identifier: MIT
// Checked conversion: the result code, whether and what value is written,
// where the conversion stops, and the messages of the exiting form.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "lib/xstrtol.h"
#include "support/sanitizer.h"
#include "support/run_program.h"

namespace {

// No row expects 4242 as a converted value, so finding it after a call shows that nothing was
// stored.
constexpr uintmax_t untouched = 4242;
// The tables spell this limit out as 18446744073709551615, so they count on a 64-bit uintmax_t.
constexpr uintmax_t max = UINTMAX_MAX;
constexpr size_t no_end = static_cast<size_t>(-1);  // end not written

// Every power-suffix letter and the '0' that allows the longer forms.
const char *const all_suffixes = "bBcwkKmMgGtTPEZY0";

// Rows with conv_invalid expect the value untouched. Rows with a bad suffix or an overflow still
// expect a stored value: what was converted up to the stopping point, or max.
struct conversion {
    std::string text;
    int base;
    const char *suffixes;
    conv_result result;
    uintmax_t value;  // untouched when nothing may be written
    size_t end;       // offset of *end, or no_end
};

void expect_conversion(const conversion &c)
{
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" base " << c.base << " suffixes "
                                    << (c.suffixes ? c.suffixes : "(null)"));
    const char *text = c.text.c_str();
    // Points outside the text, so an end that was never stored can be told from one stored at
    // offset 0. The cast only fits the type of end; nothing is written through it.
    char *const unset = const_cast<char *>("unset");
    char *end = unset;
    uintmax_t value = untouched;
    // A stale error is planted first, so that finding 0 after conv_ok proves the call itself
    // clears errno.
    errno = EBADF;
    EXPECT_EQ(xstrtoumax(text, &end, c.base, &value, c.suffixes), c.result);
    EXPECT_EQ(value, c.value);
    // The offset is computed only when end has changed, because subtracting pointers into
    // different objects is undefined.
    EXPECT_EQ(end == unset ? no_end : static_cast<size_t>(end - text), c.end);
    if (c.result == conv_ok) {
        EXPECT_EQ(errno, 0);
    }

    // Without an end pointer the outcome is the same.
    value = untouched;
    EXPECT_EQ(xstrtoumax(text, nullptr, c.base, &value, c.suffixes), c.result);
    EXPECT_EQ(value, c.value);
}

TEST(xstrtoumax, numbers_signs_and_white_space)
{
    // A minus sign after optional white space is refused before end is stored, even for "-0". This
    // matters because strtoumax accepts a minus and negates: "-18446744073709551615" would come
    // back as 1. In "+-1" the minus is not the first sign, so the refusal leaves end at offset 0
    // instead. With a null suffix list, text after the number is no error, as "256) more" shows.
    const conversion cases[] = {
        {"256", 10, nullptr, conv_ok, 256, 3},
        {" 256", 10, nullptr, conv_ok, 256, 4},
        {"+256", 10, nullptr, conv_ok, 256, 4},
        {"0256", 10, nullptr, conv_ok, 256, 4},
        {"-0", 10, nullptr, conv_invalid, untouched, no_end},
        {"  -5", 10, nullptr, conv_invalid, untouched, no_end},
        {"\t\n-1", 10, "", conv_invalid, untouched, no_end},
        {"-18446744073709551615", 10, nullptr, conv_invalid, untouched, no_end},
        {"+-1", 10, nullptr, conv_invalid, untouched, 0},
        {"", 10, nullptr, conv_invalid, untouched, 0},
        {"   ", 10, "", conv_invalid, untouched, 0},
        {"x256", 10, "", conv_invalid, untouched, 0},
        {"18446744073709551615", 10, nullptr, conv_ok, max, 20},
        {"18446744073709551616", 10, nullptr, conv_overflow, max, 20},
        {"256) more", 10, nullptr, conv_ok, 256, 3},
    };
    for (const auto &c : cases)
        expect_conversion(c);
}

TEST(xstrtoumax, bases)
{
    // Base 0 reads the base from the prefix: "0400" is octal, 4 * 64 = 256. In base 36 "zz" is 35
    // * 36 + 35 = 1295. The 17-digit hexadecimal row needs 65 bits, one too many.
    const conversion cases[] = {
        {"0x100", 0, nullptr, conv_ok, 256, 5},
        {"0400", 0, nullptr, conv_ok, 256, 4},
        {"256", 0, nullptr, conv_ok, 256, 3},
        {"400", 8, nullptr, conv_ok, 256, 3},
        {"8", 8, nullptr, conv_invalid, untouched, 0},
        {"100", 16, "", conv_ok, 256, 3},
        {"0xff", 16, "", conv_ok, 255, 4},
        {"1ffffffffffffffff", 16, nullptr, conv_overflow, max, 17},
        {"zz", 36, nullptr, conv_ok, 36 * 36 - 1, 2},
    };
    for (const auto &c : cases)
        expect_conversion(c);
}

TEST(xstrtoumax, an_empty_suffix_list_refuses_anything_after_the_number)
{
    // A bad suffix does not discard the number: "256x" stores 256 and leaves end at the "x". When
    // the number overflows as well, both faults are reported in one code and max is stored. With
    // no suffix allowed, a lone "k" is simply not a number.
    const conversion cases[] = {
        {"256", 10, "", conv_ok, 256, 3},
        {"256x", 10, "", conv_bad_suffix, 256, 3},
        {"256 ", 10, "", conv_bad_suffix, 256, 3},
        {"256k", 10, "", conv_bad_suffix, 256, 3},
        {"99999999999999999999x", 10, "", conv_bad_suffix_overflow, max, 20},
        {"k", 10, "", conv_invalid, untouched, 0},
    };
    for (const auto &c : cases)
        expect_conversion(c);
}

TEST(xstrtoumax, suffixes_scale_by_1024_or_by_1000)
{
    // With '0' in the list, a power letter alone or followed by "iB" scales by 1024, and one
    // followed by "B" or "D" by 1000. An unfinished "Ki" counts as "K" with a stray "i", hence
    // 1024 and end at 2. At the upper limit, 18014398509481983 is 2^54 - 1, and 1024 times that is
    // 2^64 - 1024, which fits; one more gives 2^64, which does not. On overflow end still moves
    // past the suffix, and zero never overflows, even with "Y".
    const conversion cases[] = {
        {"1k", 10, all_suffixes, conv_ok, 1024, 2},
        {"1kB", 10, all_suffixes, conv_ok, 1000, 3},
        {"1kD", 10, all_suffixes, conv_ok, 1000, 3},
        {"1KiB", 10, all_suffixes, conv_ok, 1024, 4},
        {"1Ki", 10, all_suffixes, conv_bad_suffix, 1024, 2},
        {"1kx", 10, all_suffixes, conv_bad_suffix, 1024, 2},
        {"1kBx", 10, all_suffixes, conv_bad_suffix, 1000, 3},
        {"2m", 10, all_suffixes, conv_ok, 2u << 20, 2},
        {"1MB", 10, all_suffixes, conv_ok, 1000000, 3},
        {"3G", 10, all_suffixes, conv_ok, uintmax_t{3} << 30, 2},
        {"2t", 10, all_suffixes, conv_ok, uintmax_t{2} << 40, 2},
        {"1P", 10, all_suffixes, conv_ok, uintmax_t{1} << 50, 2},
        {"1PB", 10, all_suffixes, conv_ok, 1000000000000000, 3},
        {"15E", 10, all_suffixes, conv_ok, uintmax_t{15} << 60, 3},
        {"16E", 10, all_suffixes, conv_overflow, max, 3},
        // The largest value a factor of 1024 leaves within range, and the next.
        {"18014398509481983K", 10, "K", conv_ok, 18446744073709550592u, 18},
        {"18014398509481984K", 10, "K", conv_overflow, max, 18},
        {"18EB", 10, all_suffixes, conv_ok, 18000000000000000000u, 4},
        {"19EB", 10, all_suffixes, conv_overflow, max, 4},
        {"1Z", 10, all_suffixes, conv_overflow, max, 2},
        {"1YB", 10, all_suffixes, conv_overflow, max, 3},
        {"0Y", 10, all_suffixes, conv_ok, 0, 2},
        {"99999999999999999999k", 10, all_suffixes, conv_overflow, max, 21},
        {"1b", 10, all_suffixes, conv_ok, 512, 2},
        {"1B", 10, all_suffixes, conv_ok, 1024, 2},
        {"3c", 10, all_suffixes, conv_ok, 3, 2},
        {"3w", 10, all_suffixes, conv_ok, 6, 2},
        // A lone suffix letter is one unit of it.
        {"k", 10, all_suffixes, conv_ok, 1024, 1},
        {"kB", 10, all_suffixes, conv_ok, 1000, 2},
        {"1e", 10, all_suffixes, conv_bad_suffix, 1, 1},
        // Without '0' in the list a power letter is one character long.
        {"1kB", 10, "kB", conv_bad_suffix, 1024, 2},
        // A listed letter without a factor is left unscaled where it is.
        {"5z", 10, "kz", conv_bad_suffix, 5, 1},
    };
    for (const auto &c : cases)
        expect_conversion(c);
}

// strtoumax refuses base 1 without saying where it stopped; the position
// is still defined.
TEST(xstrtoumax, a_base_that_strtoumax_refuses_converts_nothing)
{
    const char *text = "11";
    char *end = nullptr;
    uintmax_t value = untouched;
    EXPECT_EQ(xstrtoumax(text, &end, 1, &value, nullptr), conv_invalid);
    EXPECT_EQ(value, untouched);
#ifndef GRAVIK_ASAN_BUILD
    // The sanitizer's own strtoumax stores an indeterminate end here.
    EXPECT_EQ(end, text);
#endif
}

TEST(xstrtoumax_DeathTest, a_base_above_36_is_a_programming_error)
{
    // Left without a value, since both calls are expected to abort before storing one.
    uintmax_t value;
    const char *report = "lib/xstrtol:[0-9]+: xstrtoumax: Assertion `0 <= strtol_base && strtol_base <= 36' failed";
    EXPECT_DEATH(xstrtoumax("1", nullptr, 37, &value, nullptr), report);
    // Together with 37 above, -1 tests the nearest refused value on each side of the allowed
    // range.
    EXPECT_DEATH(xstrtoumax("1", nullptr, -1, &value, nullptr), report);
}

TEST(xstrtoumax_or_exit, returns_a_value_in_range)
{
    EXPECT_EQ(xstrtoumax_or_exit("512", 0, max, "", "invalid length", 0), 512u);
    // The value equals the maximum of 20, so the upper limit is inclusive.
    EXPECT_EQ(xstrtoumax_or_exit(" +20", 10, 20, "", "invalid length", 0), 20u);
}

TEST(xstrtoumax_or_exit_DeathTest, failures_end_the_process_with_one_message)
{
    // These are the C library's texts for ERANGE and EOVERFLOW. The patterns begin at a colon
    // because the program name before it is left open.
    const std::string range = ": Numerical result out of range\n$";
    const std::string too_large = ": Value too large for defined data type\n$";
    // A status of 0 asks for the default, which ends the process with 1; the last row's 3 is used
    // as it is. A number that converts but lies outside the limits gets one of two texts, by its
    // size: 1073741823 is out of range, while 1073741824, which is 2^30, is too large. A value
    // below the minimum, such as 5 with a minimum of 10, is out of range too.
    struct {
        const char *text;
        uintmax_t min, max;
        int status;
        std::string message;  // the end of standard error
    } cases[] = {
        {"abc", 0, max, 0, ": invalid length: 'abc'\n$"},
        {"", 0, max, 0, ": invalid length: ''\n$"},
        {"-8", 0, max, 0, ": invalid length: '-8'\n$"},
        {"8 ", 0, max, 0, ": invalid length: '8 '\n$"},
        {"99999999999999999999", 0, max, 0, ": invalid length: '99999999999999999999'" + too_large},
        // Not a number either way, so no range error is shown.
        {"99999999999999999999x", 0, max, 0, ": invalid length: '99999999999999999999x'\n$"},
        {"5", 10, 20, 0, ": invalid length: '5'" + range},
        {"1073741823", 0, 10, 0, ": invalid length: '1073741823'" + range},
        {"1073741824", 0, 10, 0, ": invalid length: '1073741824'" + too_large},
        {"abc", 0, max, 3, ": invalid length: 'abc'\n$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Each call runs in a child process, so its exit does not end the test program.
        EXPECT_EXIT(xstrtoumax_or_exit(c.text, c.min, c.max, "", "invalid length", c.status),
                    testing::ExitedWithCode(c.status == 0 ? 1 : c.status), c.message);
    }
}

// The same messages from the built program, where the quoting follows the
// user's locale.
TEST(length_argument, is_refused_with_the_quoted_argument)
{
    struct {
        const char *locale, *left, *right;
    } locales[] = {{"C", "'", "'"}, {"en_US.UTF-8", "\xe2\x80\x98", "\xe2\x80\x99"}};
    // The row "-8" shows that an argument with a leading dash is taken as the length and refused
    // as one, not read as another option.
    struct {
        std::string arg, system_text;
    } cases[] = {
        {"abc", ""},
        {"", ""},
        {"-8", ""},
        {"99999999999999999999", ": Value too large for defined data type"},
    };
    std::string missing;
    for (const auto &l : locales) {
        // The program would fall back to "C" and its quotation marks.
        if (setlocale(LC_ALL, l.locale) == nullptr) {
            // Noted and passed over, so that one missing locale does not keep the others from
            // being tested.
            missing += std::string(" ") + l.locale;
            continue;
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << l.locale << " " << c.arg);
            program_run run;
            run.argv = {"gravik", "--length", c.arg};
            // The setlocale call above affects only the test process; the program learns its
            // locale from this variable.
            run.env = {std::string("LC_ALL=") + l.locale};
            program_result r = run_program(run);
            // Compared as a whole string, not as a pattern, so any further output on standard
            // error fails the test.
            EXPECT_EQ(r.err, "gravik: invalid length: " + (l.left + c.arg + l.right) + c.system_text + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_ALL, "C");
    // Skipping comes last, after the installed locales have been checked, so a failure in one of
    // them is still recorded.
    if (!missing.empty())
        GTEST_SKIP() << "the other locales ran; not installed:" << missing;
}

}  // namespace
