// SPDX-License-Identifier: MIT
// Checksum-line preparation and parsing, in process: each line as the list
// reader hands it over, and what comes out of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/parse_line.h"
#include "driver/globals.h"

namespace {

using namespace std::string_literals;

// The two steps' verdicts fold into three here: a NUL found by prepare_line and a refusal by the
// parser both come out as improper.
enum class outcome { skipped, improper, accepted };

// Holds copies, because the parser's outputs point into a buffer that is gone once parse()
// returns. Both strings stay empty unless the line was accepted.
struct parsed {
    outcome result;
    std::string name;
    std::string digest;
};

// Runs one line through preparation and the parser the way the list reader
// does: the bytes as read, NUL-terminated after them, in a block of exactly
// that size, so that the sanitizers see a read past its end.
parsed parse(const std::string &line_as_read)
{
    const char *bytes = line_as_read.c_str();
    // Copied by length, so NUL bytes inside the line survive. The one byte more is the terminator
    // that c_str() guarantees: "#\n" gives a block of 3 bytes.
    std::vector<char> buffer(bytes, bytes + line_as_read.size() + 1);
    size_t length = line_as_read.size();
    line_prep prep = prepare_line(buffer.data(), &length);
    if (prep == line_prep::skipped)
        return {outcome::skipped, "", ""};
    // prepare_line may lower length when it takes off the line end, and the terminator has to move
    // with it: "f\r\n" goes from 3 to 1, so byte 1 must be NUL. This is checked before the return
    // for lines holding a NUL, which keep the same promise.
    EXPECT_EQ(buffer[length], '\0');
    if (prep == line_prep::holds_nul)
        return {outcome::improper, "", ""};
    checksum_line out{};
    if (parse_checksum_line(buffer.data(), length, &out) == parse_result::improper)
        return {outcome::improper, "", ""};
    // The outputs must lie inside the caller's buffer.
    const char *begin = buffer.data(), *end = begin + buffer.size();
    // The end lies one past the terminator, so an empty name may point at the terminator itself,
    // as it does when a line stops at the blank after the digest.
    EXPECT_TRUE(out.name >= begin && out.name < end);
    EXPECT_TRUE(out.digest_hex >= begin && out.digest_hex < end);
    // Both strings are read up to a NUL, so comparing them later also proves that the parser ended
    // each one in place: a plain digest must be cut off at its blank, a tagged name at its closing
    // parenthesis.
    return {outcome::accepted, out.name, out.digest_hex};
}

// Steps through the pattern by 7, which shares no factor with 16, so 16 digits in a row use each
// hex digit once. The result begins 3a18f6, and a shorter sample is a prefix of a longer one.
std::string sample_hex(size_t count, bool upper = false)
{
    std::string pattern = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < count; i++)
        s += pattern[(i * 7 + 3) % 16];
    return s;
}

// At four bits a digit these are digests of 8, 256 and 512 bits.
const std::string d2 = sample_hex(2);
const std::string d64 = sample_hex(64);
const std::string d128 = sample_hex(128);
const std::string d128_upper = sample_hex(128, true);

// A refused line needs only the leading three fields. The layout defaults are checked too: a row
// that leaves them out also claims that its line does not settle the plain layout, which is how
// the tag rows show that they leave it alone.
struct parse_case {
    std::string what;
    std::string line;
    outcome expected;
    std::string name = "";
    std::string digest = "";
    uint64_t bits = 0;
    int layout_before = plain_layout_undecided;
    int layout_after = plain_layout_undecided;
};

void run_cases(const std::vector<parse_case> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Parsing reads and writes globals, so no case may inherit them from the one before. The
        // two settings a case depends on follow the reset, so that it cannot overwrite them.
        reset_globals();
        min_line_len = min_plain_line_len;
        plain_line_layout = c.layout_before;
        parsed p = parse(c.line);
        EXPECT_EQ(p.result, c.expected);
        // Compared for refused lines as well, since a line can settle the layout and then fail on
        // its name.
        EXPECT_EQ(plain_line_layout, c.layout_after);
        // EXPECT_EQ does not stop the loop, so the actual result is tested again here: after a
        // mismatch the name, digest and lengths would only add noise.
        if (c.expected != outcome::accepted || p.result != outcome::accepted)
            continue;
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.digest, c.digest);
        EXPECT_EQ(digest_bits, c.bits);
        EXPECT_EQ(digest_hex_len, c.bits / 4);
    }
}

const outcome ok = outcome::accepted;
const outcome bad = outcome::improper;
const outcome skip = outcome::skipped;
constexpr int undecided = plain_layout_undecided;
constexpr int mode_char = plain_layout_mode_char;
constexpr int no_mode_char = plain_layout_no_mode_char;

// Between the word and the parenthesis the rows allow two bytes: the first may be a space, a tab
// or even a letter, the second only a space. So "x" and a space pass, while a space and a tab do
// not. The name ends at the last closing parenthesis, which is why "(a) = b)" yields "a) = b".
// Rows with a NUL need the s suffix, as a plain literal would be cut off there.
TEST(parse_line, tag_form_and_its_variants)
{
    run_cases({
        {"written form", "BLAKE2b (f) = " + d128 + "\n", ok, "f", d128, 512},
        {"no newline on last line", "BLAKE2b (f) = " + d128, ok, "f", d128, 512},
        {"parenthesis right after the word", "BLAKE2b(f)=" + d128, ok, "f", d128, 512},
        {"blanks around =", "BLAKE2b (f)\t =  \t" + d128, ok, "f", d128, 512},
        {"two spaces", "BLAKE2b  (f) = " + d128, ok, "f", d128, 512},
        {"tab passed over", "BLAKE2b\t(f) = " + d128, ok, "f", d128, 512},
        {"letter and space", "BLAKE2bx (f) = " + d128, ok, "f", d128, 512},
        {"space then tab", "BLAKE2b \t(f) = " + d128, bad},
        {"three spaces", "BLAKE2b   (f) = " + d128, bad},
        {"capital digits", "BLAKE2b (f) = " + d128_upper, ok, "f", d128_upper, 512},
        {"blanks before the word", " \t BLAKE2b (f) = " + d128, ok, "f", d128, 512},
        {"word in small letters", "blake2b (f) = " + d128, bad},
        {"only the word", "BLAKE2b", bad},
        {"word and space", "BLAKE2b ", bad},
        {"nothing after the opening", "BLAKE2b (", bad},
        {"no closing parenthesis", "BLAKE2b (f = " + d128, bad},
        {"no =", "BLAKE2b (f) " + d128, bad},
        {"no digest", "BLAKE2b (f) = ", bad},
        {"trailing space", "BLAKE2b (f) = " + d128 + " ", bad},
        {"trailing tab", "BLAKE2b (f) = " + d128 + "\t", bad},
        {"127 digits", "BLAKE2b (f) = " + d128.substr(1), bad},
        {"129 digits", "BLAKE2b (f) = " + d128 + "a", bad},
        {"64 digits without length", "BLAKE2b (f) = " + d64, bad},
        {"non-hex digit", "BLAKE2b (f) = g" + d128.substr(1), bad},
        {"bytes after a NUL past the digest", "BLAKE2b (f) = " + d128 + "\0x"s, bad},
        {"name holding ') = '", "BLAKE2b (a) = b) = " + d128, ok, "a) = b", d128, 512},
        {"name holding parentheses", "BLAKE2b ((a)b() = " + d128, ok, "(a)b(", d128, 512},
        {"empty name", "BLAKE2b () = " + d128, ok, "", d128, 512},
        {"name with spaces and asterisk", "BLAKE2b ( *a b ) = " + d128, ok, " *a b ", d128, 512},
        {"NUL in a name that is not escaped", "BLAKE2b (a\0b) = "s + d128, bad},
    });
}

// The length is read with C prefixes: 0x100 and 0400 are both 256. It must be a multiple of 8 from
// 8 to 512. The rows for 0, 12 and 520 carry 0, 3 and 130 digits, exactly a quarter of the length,
// so a wrong digit count cannot be what refuses them. 18446744073709551872 is 2^64 + 256 and would
// pass as 256 if it wrapped. Rows without a number carry 128 digits, so falling back to 512 would
// show.
TEST(parse_line, tag_lengths)
{
    run_cases({
        {"decimal", "BLAKE2b-256 (f) = " + d64, ok, "f", d64, 256},
        {"hexadecimal", "BLAKE2b-0x100 (f) = " + d64, ok, "f", d64, 256},
        {"capital X", "BLAKE2b-0X100 (f) = " + d64, ok, "f", d64, 256},
        {"octal", "BLAKE2b-0400 (f) = " + d64, ok, "f", d64, 256},
        {"white space before digits", "BLAKE2b- 256 (f) = " + d64, ok, "f", d64, 256},
        {"no space before parenthesis", "BLAKE2b-256(f) = " + d64, ok, "f", d64, 256},
        {"8 bits", "BLAKE2b-8 (f) = " + d2, ok, "f", d2, 8},
        {"512 written out", "BLAKE2b-512 (f) = " + d128, ok, "f", d128, 512},
        {"0", "BLAKE2b-0 (f) = ", bad},
        {"12", "BLAKE2b-12 (f) = 012", bad},
        {"520", "BLAKE2b-520 (f) = " + sample_hex(130), bad},
        {"negative", "BLAKE2b--256 (f) = " + d64, bad},
        {"negative after space", "BLAKE2b- -256 (f) = " + d64, bad},
        {"wraps to 256 in 64 bits", "BLAKE2b-18446744073709551872 (f) = " + d64, bad},
        {"no digits", "BLAKE2b- (f) = " + d128, bad},
        {"hex prefix without digits", "BLAKE2b-0x (f) = " + d128, bad},
        {"ends after the length", "BLAKE2b-256", bad},
        {"letter after the length", "BLAKE2b-256x (f) = " + d64, bad},
        {"digits not length / 4", "BLAKE2b-256 (f) = " + d128, bad},
        {"one digit short", "BLAKE2b-256 (f) = " + d64.substr(1), bad},
    });
}

// The digit count gives the length here. While the layout is undecided, a space or asterisk after
// the blank counts as a mode character only if another byte follows it; otherwise the rest is the
// name and the layout has no mode character. The choice then binds later lines: the same two
// spaces before f give "f" under one layout and " f" under the other, and a single blank is
// refused once mode characters are expected.
TEST(parse_line, plain_form_and_layout)
{
    run_cases({
        {"text mode fixes layout 0", d128 + "  f\n", ok, "f", d128, 512, undecided, mode_char},
        {"binary mode fixes layout 0", d128 + " *f\n", ok, "f", d128, 512, undecided, mode_char},
        {"single blank fixes layout 1", d128 + " f", ok, "f", d128, 512, undecided, no_mode_char},
        {"tab as the blank", d128 + "\t*f", ok, "f", d128, 512, undecided, mode_char},
        {"2 digits", d2 + "  f", ok, "f", d2, 8, undecided, mode_char},
        {"64 digits", d64 + "  f", ok, "f", d64, 256, undecided, mode_char},
        {"capital digits", d128_upper + "  f", ok, "f", d128_upper, 512, undecided, mode_char},
        {"blanks before the digest", " \t" + d128 + "  f", ok, "f", d128, 512, undecided, mode_char},
        {"130 digits", sample_hex(130) + "  f", bad},
        {"odd count", sample_hex(127) + "  f", bad},
        {"no digits", "  f", bad},
        {"no blank after the digest", d128 + "x f", bad},
        {"no blank at all", d128, bad},
        {"shorter than min_line_len", "a ", bad},
        {"min_line_len reached, empty name", d2 + " ", ok, "", d2, 8, undecided, no_mode_char},
        {"layout 0 refuses a single blank", d128 + " f", bad, "", "", 0, mode_char, mode_char},
        {"layout 0 keeps text mode", d128 + "  f", ok, "f", d128, 512, mode_char, mode_char},
        {"layout 1: space begins the name", d128 + "  f", ok, " f", d128, 512, no_mode_char, no_mode_char},
        {"layout 1: asterisk begins the name", d128 + " *f", ok, "*f", d128, 512, no_mode_char, no_mode_char},
        {"one byte after blank is the name", d128 + " *", ok, "*", d128, 512, undecided, no_mode_char},
        {"one space after blank is the name", d128 + "  ", ok, " ", d128, 512, undecided, no_mode_char},
        {"one byte under layout 0", d128 + " *", bad, "", "", 0, mode_char, mode_char},
        {"ends with the blank", d128 + " ", ok, "", d128, 512, undecided, no_mode_char},
        {"ends with the blank, layout 0", d128 + " ", bad, "", "", 0, mode_char, mode_char},
        {"name with parentheses and = ", d128 + "  (a) = b", ok, "(a) = b", d128, 512, undecided, mode_char},
        {"tag word after the blank is a name", d128 + "  BLAKE2b", ok, "BLAKE2b", d128, 512, undecided, mode_char},
        // Refused before parsing, so the layout stays undecided.
        {"NUL in the name", d128 + "  a\0b"s, bad},
        {"NUL at the end of the name", d128 + "  a\0"s, bad},
    });
}

// A backslash turns decoding on only when it is the first byte after leading blanks and the word
// or digest follows it directly. Without it "a\\nb" stays four bytes; with it the name is three,
// with a newline in the middle. Only the escapes for backslash, newline and carriage return are
// known. A tagged name is still cut at the last parenthesis before it is decoded.
TEST(parse_line, escaped_names)
{
    run_cases({
        {"plain, escaped newline", "\\" + d128 + "  a\\nb", ok, "a\nb", d128, 512, undecided, mode_char},
        {"plain, not escaped", d128 + "  a\\nb", ok, "a\\nb", d128, 512, undecided, mode_char},
        {"plain, all three escapes", "\\" + d128 + "  \\\\\\r\\n", ok, "\\\r\n", d128, 512, undecided, mode_char},
        {"tag, escaped newline", "\\BLAKE2b (a\\nb) = " + d128, ok, "a\nb", d128, 512},
        {"tag, not escaped", "BLAKE2b (a\\nb) = " + d128, ok, "a\\nb", d128, 512},
        {"tag, escaped parenthesis neighbours", "\\BLAKE2b (\\\\)\\\\) = " + d128, ok, "\\)\\",
         d128, 512},
        {"blanks before the backslash", " \t\\BLAKE2b (a\\\\b) = " + d128, ok, "a\\b", d128, 512},
        {"blank after the backslash", "\\ BLAKE2b (f) = " + d128, bad},
        {"blank after the backslash, plain", "\\ " + d128 + "  f", bad},
        {"unknown escape", "\\BLAKE2b (a\\tb) = " + d128, bad},
        {"lone backslash at the end", "\\BLAKE2b (a\\) = " + d128, bad},
        {"NUL in an escaped name", "\\BLAKE2b (a\0b) = "s + d128, bad},
        {"NUL in escaped plain name", "\\" + d128 + "  a\0b"s, bad},
        // The layout is settled before the name is decoded.
        {"bad escape still fixes the layout", "\\" + d128 + "  a\\tb", bad, "", "", 0, undecided, mode_char},
        {"lone backslash, plain", "\\" + d128 + "  a\\", bad, "", "", 0, undecided, mode_char},
        {"empty escaped name", "\\" + d128 + " ", ok, "", d128, 512, undecided, no_mode_char},
    });
}

// The order of checks shows in the rows: a comment is skipped even if it holds a NUL, while a NUL
// alone is improper because the line is not empty. A # counts only as the very first byte. One
// newline and then one carriage return are taken off, so "f\r\r\n" leaves "f\r".
TEST(parse_line, comments_empty_lines_and_line_ends)
{
    run_cases({
        {"comment", "# " + d128 + "  f\n", skip},
        {"comment without newline", "#", skip},
        {"blanks before #", "  # comment\n", bad},
        {"empty line", "\n", skip},
        {"carriage return only", "\r\n", skip},
        {"carriage return, no newline", "\r", skip},
        {"CR LF", d128 + "  f\r\n", ok, "f", d128, 512, undecided, mode_char},
        {"CR on a last line", "BLAKE2b (f) = " + d128 + "\r", ok, "f", d128, 512},
        {"only one CR goes", d128 + "  f\r\r\n", ok, "f\r", d128, 512, undecided, mode_char},
        {"NUL in a comment", "#\0"s + d128 + "  f\n", skip},
        {"NUL alone", "\0\n"s, bad},
        {"NUL before CR LF", d128 + "  f\0\r\n"s, bad},
    });
}

// Lines pieced together at random: whatever is accepted is a sound request,
// and nothing reads outside the line (the sanitizers watch the buffer).
TEST(parse_line, random_lines_yield_only_sound_results)
{
    // Whole digests are among the pieces because single digits would hardly ever add up to a valid
    // count. "010" is octal for 8 and fits "ab", as "256" fits d64. The NUL is built by count,
    // since the literal "\0" would give an empty string.
    const std::string pieces[] = {"BLAKE2b", "-", "256", "0x40", "010", " ", "\t", "(", ")",
                                  " = ", "=", "\\", "\\n", "\\r", "\\\\", "*", "f",
                                  std::string(1, '\0'), "\r", "\n", "#", "ab", d64, d128, "\xff"};
    // A fixed seed makes a failing line come back on the next run. The unsigned product wraps at
    // 2^32 by definition, and the result is taken from the upper bits because the low ones of such
    // a generator repeat quickly. The first call returns 2012, so the first line has 2 pieces.
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0x7fff;
    };
    int accepted = 0;
    for (int i = 0; i < 50000; i++) {
        std::string line;
        for (unsigned n = next() % 10; n > 0; n--)
            line += pieces[next() % std::size(pieces)];
        reset_globals();
        min_line_len = min_plain_line_len;
        // Adds 0, 1 or 2, which reaches all three layouts as long as their values are consecutive
        // with the undecided one lowest.
        plain_line_layout = plain_layout_undecided + static_cast<int>(next() % 3);
        parsed p = parse(line);
        if (p.result != outcome::accepted)
            continue;
        accepted++;
        SCOPED_TRACE(testing::PrintToString(line));
        EXPECT_TRUE(digest_bits >= 8 && digest_bits <= 512 && digest_bits % 8 == 0);
        EXPECT_EQ(digest_hex_len, digest_bits / 4);
        // A digest that was not ended at the right byte would show here as a wrong size.
        EXPECT_EQ(p.digest.size(), digest_hex_len);
        EXPECT_EQ(p.digest.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
    }
    // Without this the test would pass just as well if every line were refused.
    EXPECT_GT(accepted, 100);  // the pieces do form checksum lines
}

// The name is decoded in place and can only shrink. When it keeps its length the byte after it is
// not written, so ending the name there is up to the caller.
TEST(parse_line, unescape_writes_terminator_only_when_shorter)
{
    char same[] = "abc!";
    EXPECT_TRUE(unescape_name(same, 3));
    EXPECT_STREQ(same, "abc!");  // nothing shrank, so byte 3 is untouched

    // Four bytes decode to three, so the terminator lands on index 3 and hides the exclamation
    // mark at index 4.
    char shrunk[] = "a\\\\b!";
    EXPECT_TRUE(unescape_name(shrunk, 4));
    EXPECT_STREQ(shrunk, "a\\b");

    char empty[] = "x";
    EXPECT_TRUE(unescape_name(empty, 0));
    EXPECT_STREQ(empty, "x");

    // Lists never reach here with a NUL, but the decoder refuses one itself.
    char with_nul[] = "a\0b";
    EXPECT_FALSE(unescape_name(with_nul, 3));

    // A backslash that ends the n bytes escapes nothing, whatever follows.
    char lone[] = "a\\n";
    EXPECT_FALSE(unescape_name(lone, 2));
}

}  // namespace
