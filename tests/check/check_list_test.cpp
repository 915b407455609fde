// SPDX-License-Identifier: MIT
// Check mode on the built binary: report lines, diagnostics, summary
// warnings and exit status, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

// Three files with known digests: a, b and c hold messages of 3, 64 and 129
// bytes.
constexpr size_t a_size = 3, b_size = 64, c_size = 129;

std::string plain(size_t digest_bytes, size_t input_bytes, const std::string &name)
{
    return vector_digest(digest_bytes, input_bytes) + "  " + name + "\n";
}

std::string tag(size_t digest_bytes, size_t input_bytes, const std::string &name)
{
    std::string size = digest_bytes == 64 ? "" : "-" + std::to_string(8 * digest_bytes);
    return "BLAKE2b" + size + " (" + name + ") = " + vector_digest(digest_bytes, input_bytes) + "\n";
}

// A digest of the right length that matches none of the files.
std::string wrong(const std::string &name)
{
    return std::string(128, '0') + "  " + name + "\n";
}

class check_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file("a", vector_message(a_size));
        write_file("b", vector_message(b_size));
        write_file("c", vector_message(c_size));
    }

    program_result run(const std::vector<std::string> &args, const std::string &input = "")
    {
        return run_gravik(args, dir, input);
    }
};

const std::string all_ok = "a: OK\nb: OK\nc: OK\n";

TEST_F(check_test, every_line_matches)
{
    write_file("sums", plain(64, a_size, "a") + plain(64, b_size, "b") + tag(64, c_size, "c"));
    expect_runs({
        {{"-c", "sums"}, all_ok, "", 0},
        {{"--check", "--strict", "sums"}, all_ok, "", 0},
        {{"-c", "-w", "sums"}, all_ok, "", 0},
        {{"-c", "--quiet", "sums"}, "", "", 0},
        {{"-c", "--status", "sums"}, "", "", 0},
        {{"-c", "--ignore-missing", "sums"}, all_ok, "", 0},
    }, dir);
}

TEST_F(check_test, improper_line_warns_and_fails_only_under_strict)
{
    // Line numbers count comments and empty lines too: the junk is line 4.
    write_file("sums", "# made by hand\n" + plain(64, a_size, "a") + "\njunk\n");
    const std::string warning = "gravik: WARNING: 1 line is improperly formatted\n";
    const std::string per_line = "gravik: sums: 4: improperly formatted BLAKE2b checksum line\n";
    expect_runs({
        {{"-c", "sums"}, "a: OK\n", warning, 0},
        {{"-c", "--strict", "sums"}, "a: OK\n", warning, 1},
        {{"-c", "-w", "sums"}, "a: OK\n", per_line + warning, 0},
        {{"-c", "-w", "--strict", "sums"}, "a: OK\n", per_line + warning, 1},
        {{"-c", "--quiet", "sums"}, "", warning, 0},
        {{"-c", "--status", "sums"}, "", "", 0},
        {{"-c", "--status", "--strict", "sums"}, "", "", 1},
        // The last of --warn, --quiet and --status counts.
        {{"-c", "-w", "--status", "sums"}, "", "", 0},
        {{"-c", "--status", "-w", "sums"}, "a: OK\n", per_line + warning, 0},
    }, dir);
}

// A NUL byte would end the name early and the rest of the line would go
// unread, so a line holding one is no checksum line, whatever the rest says.
TEST_F(check_test, a_line_holding_nul_is_improperly_formatted)
{
    const std::string d = vector_digest(64, a_size);
    const std::string nul(1, '\0');
    const std::string nul_lines[] = {
        d + "  " + nul + "a\n",
        d + "  a" + nul + "x\n",
        d + "  a" + nul + "\n",
        d + nul + "  a\n",
        "BLAKE2b (" + nul + "a) = " + d + "\n",
        "BLAKE2b (a" + nul + "x) = " + d + "\n",
        "BLAKE2b (a" + nul + ") = " + d + "\n",
        "BLAKE2b (a) = " + d + nul + "\n",
        nul + "\n",
    };
    const std::string warning = "gravik: WARNING: 1 line is improperly formatted\n";
    const std::string per_line = "gravik: sums: 2: improperly formatted BLAKE2b checksum line\n";
    for (const auto &line : nul_lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        // A comment line stays a comment whatever it holds.
        write_file("sums", "#" + nul + "\n" + line + plain(64, b_size, "b"));
        expect_runs({
            {{"-c", "sums"}, "b: OK\n", warning, 0},
            {{"-c", "--strict", "sums"}, "b: OK\n", warning, 1},
            {{"-c", "-w", "sums"}, "b: OK\n", per_line + warning, 0},
            {{"-c", "-w", "--strict", "sums"}, "b: OK\n", per_line + warning, 1},
        }, dir);
    }
}

// Lines written with -z are one line to a check without it: the first name
// must not pass for the whole list.
TEST_F(check_test, a_list_written_with_zero_is_not_read_without_it)
{
    program_result zlist = run_gravik({"-z", "a", "b"}, dir);
    ASSERT_EQ(zlist.status, 0);
    write_file("zlist", zlist.out);
    const std::string none = "gravik: zlist: no properly formatted checksum lines found\n";
    const std::string warning = "gravik: WARNING: 1 line is improperly formatted\n";
    expect_runs({
        {{"-c", "zlist"}, "", none + warning, 1},
        {{"-c", "-w", "zlist"}, "",
         "gravik: zlist: 1: improperly formatted BLAKE2b checksum line\n" + none + warning, 1},
    }, dir);
}

TEST_F(check_test, plural_warnings_for_every_counter)
{
    mkdir(path("d").c_str(), 0755);
    write_file("sums", wrong("a") + "x\n" + plain(64, b_size, "b") + plain(64, 0, "gone") + "y\n" +
                           wrong("c") + plain(64, 0, "d"));
    const std::string failures = "gravik: gone: No such file or directory\ngravik: d: Is a directory\n";
    const std::string warnings = "gravik: WARNING: 2 lines are improperly formatted\n"
                                 "gravik: WARNING: 2 listed files could not be read\n"
                                 "gravik: WARNING: 2 computed checksums did NOT match\n";
    const std::string reports = "a: FAILED\nb: OK\ngone: FAILED open or read\nc: FAILED\n"
                                "d: FAILED open or read\n";
    expect_runs({
        {{"-c", "sums"}, reports, failures + warnings, 1},
        {{"-c", "--quiet", "sums"}, "a: FAILED\ngone: FAILED open or read\nc: FAILED\n"
                                    "d: FAILED open or read\n", failures + warnings, 1},
        // The open and read diagnostics are the hashing's own and always appear.
        {{"-c", "--status", "sums"}, "", failures, 1},
        // Missing files drop out; the unreadable directory still counts.
        {{"-c", "--ignore-missing", "sums"}, "a: FAILED\nb: OK\nc: FAILED\nd: FAILED open or read\n",
         "gravik: d: Is a directory\ngravik: WARNING: 2 lines are improperly formatted\n"
         "gravik: WARNING: 1 listed file could not be read\n"
         "gravik: WARNING: 2 computed checksums did NOT match\n", 1},
    }, dir);
}

TEST_F(check_test, singular_warnings)
{
    write_file("sums", wrong("a") + plain(64, 0, "gone") + plain(64, b_size, "b"));
    expect_runs({
        {{"-c", "sums"}, "a: FAILED\ngone: FAILED open or read\nb: OK\n",
         "gravik: gone: No such file or directory\n"
         "gravik: WARNING: 1 listed file could not be read\n"
         "gravik: WARNING: 1 computed checksum did NOT match\n", 1},
    }, dir);
}

TEST_F(check_test, ignore_missing)
{
    write_file("only_missing", plain(64, 0, "gone") + plain(64, 0, "lost"));
    write_file("one_matches", plain(64, 0, "gone") + plain(64, a_size, "a"));
    write_file("one_differs", plain(64, 0, "gone") + wrong("a"));
    const std::string not_verified = "gravik: only_missing: no file was verified\n";
    expect_runs({
        {{"-c", "--ignore-missing", "only_missing"}, "", not_verified, 1},
        {{"-c", "--ignore-missing", "--quiet", "only_missing"}, "", not_verified, 1},
        {{"-c", "--ignore-missing", "--status", "only_missing"}, "", "", 1},
        {{"-c", "--ignore-missing", "one_matches"}, "a: OK\n", "", 0},
        {{"-c", "--ignore-missing", "one_differs"}, "a: FAILED\n",
         "gravik: WARNING: 1 computed checksum did NOT match\n"
         "gravik: one_differs: no file was verified\n", 1},
        {{"-c", "one_matches"}, "gone: FAILED open or read\na: OK\n",
         "gravik: gone: No such file or directory\n"
         "gravik: WARNING: 1 listed file could not be read\n", 1},
    }, dir);
}

TEST_F(check_test, lists_without_a_checksum_line)
{
    write_file("empty", "");
    write_file("comments", "# one\n\n\r\n#two");
    write_file("junk", "junk\n");
    auto none = [](const std::string &list) {
        return "gravik: " + list + ": no properly formatted checksum lines found\n";
    };
    const std::string improper = "gravik: WARNING: 1 line is improperly formatted\n";
    expect_runs({
        {{"-c", "empty"}, "", none("empty"), 1},
        {{"-c", "--status", "empty"}, "", none("empty"), 1},
        {{"-c", "comments"}, "", none("comments"), 1},
        {{"-c", "junk"}, "", none("junk") + improper, 1},
        {{"-c", "--status", "junk"}, "", none("junk"), 1},
        {{"-c", "--ignore-missing", "junk"}, "", none("junk") + improper +
             "gravik: junk: no file was verified\n", 1},
        {{"-c", "--ignore-missing", "empty"}, "", none("empty") +
             "gravik: empty: no file was verified\n", 1},
    }, dir);
}

TEST_F(check_test, list_on_standard_input)
{
    const std::string list = plain(64, a_size, "-") + plain(64, a_size, "a");
    expect_runs({
        // Standard input cannot be the list and a listed file at once.
        {{"-c"}, "a: OK\n", "gravik: WARNING: 1 line is improperly formatted\n", 0},
        {{"-c", "-w", "-"}, "a: OK\n",
         "gravik: 'standard input': 1: improperly formatted BLAKE2b checksum line\n"
         "gravik: WARNING: 1 line is improperly formatted\n", 0},
        {{"-c", "--strict", "-"}, "a: OK\n", "gravik: WARNING: 1 line is improperly formatted\n", 1},
        // A second "-" finds the pipe drained.
        {{"-c", "-", "-"}, "a: OK\n",
         "gravik: WARNING: 1 line is improperly formatted\n"
         "gravik: 'standard input': no properly formatted checksum lines found\n", 1},
    }, dir, list);
}

// A terminal's end of file is not final: after the Ctrl-D that ends the
// first list, a second "-" reads the next list typed.
TEST_F(check_test, standard_input_from_a_terminal_gives_one_list_per_end_of_file)
{
    const std::string end_of_file = "\x04";
    program_run base;
    base.cwd = dir;
    base.stdin_setup = stream_setup::terminal;
    base.input = plain(64, a_size, "a") + end_of_file + plain(64, b_size, "b") + end_of_file;
    expect_runs({{{"-c", "-", "-"}, "a: OK\nb: OK\n", "", 0}}, base);
}

TEST_F(check_test, list_from_a_file_may_name_standard_input)
{
    write_file("sums", plain(64, a_size, "-") + plain(64, b_size, "b"));
    expect_runs({{{"-c", "sums"}, "-: OK\nb: OK\n", "", 0}}, dir, vector_message(a_size));
    expect_runs({{{"-c", "sums"}, "-: FAILED\nb: OK\n",
                  "gravik: WARNING: 1 computed checksum did NOT match\n", 1}}, dir,
                vector_message(b_size));
}

TEST_F(check_test, a_failing_list_does_not_stop_the_next)
{
    mkdir(path("dir").c_str(), 0755);
    write_file("sums", plain(64, a_size, "a"));
    expect_runs({
        {{"-c", "nope", "sums"}, "a: OK\n", "gravik: nope: No such file or directory\n", 1},
        // A directory opens, then fails to read: no summary of any kind.
        {{"-c", "dir", "sums"}, "a: OK\n", "gravik: dir: read error\n", 1},
        {{"-c", "--status", "--ignore-missing", "dir"}, "", "gravik: dir: read error\n", 1},
        {{"-c", "sums", "nope", "sums"}, "a: OK\na: OK\n", "gravik: nope: No such file or directory\n", 1},
        // Names needing quotes are quoted in list diagnostics.
        {{"-c", "no pe"}, "", "gravik: 'no pe': No such file or directory\n", 1},
    }, dir);
}

TEST_F(check_test, every_line_is_hashed_at_its_own_length)
{
    std::string upper = vector_digest(32, b_size);
    for (auto &ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    write_file("sums", plain(32, a_size, "a") + plain(64, b_size, "b") + plain(1, c_size, "c") +
                           tag(32, a_size, "a") + tag(64, b_size, "b") + tag(1, c_size, "c") +
                           tag(48, a_size, "a") + upper + "  b\n" + tag(63, c_size, "c"));
    expect_runs({{{"-c", "sums"}, "a: OK\nb: OK\nc: OK\na: OK\nb: OK\nc: OK\na: OK\nb: OK\nc: OK\n",
                  "", 0}}, dir);

    // A shorter digest is no prefix of a longer one, so the 512-bit digest cut
    // to 64 digits must not pass as a 256-bit one.
    write_file("cut", "BLAKE2b-256 (a) = " + vector_digest(64, a_size).substr(0, 64) + "\n");
    expect_runs({{{"-c", "cut"}, "a: FAILED\n", "gravik: WARNING: 1 computed checksum did NOT match\n",
                  1}}, dir);
}

TEST_F(check_test, any_single_digit_off_is_a_mismatch)
{
    const std::string good = vector_digest(64, a_size);
    for (size_t at : {size_t{0}, size_t{1}, size_t{64}, size_t{127}}) {
        SCOPED_TRACE(at);
        std::string off = good;
        off[at] = off[at] == '0' ? '1' : '0';
        write_file("sums", off + "  a\n");
        expect_runs({{{"-c", "sums"}, "a: FAILED\n",
                      "gravik: WARNING: 1 computed checksum did NOT match\n", 1}}, dir);
    }
}

TEST_F(check_test, reported_names_escape_for_a_newline_or_carriage_return)
{
    write_file("a\nb", vector_message(a_size));
    write_file("a\\b", vector_message(a_size));
    write_file("a\rb", vector_message(a_size));
    write_file("a\r\nb", vector_message(a_size));
    write_file("sums", "\\" + plain(64, a_size, "a\\nb") + "\\" + plain(64, a_size, "a\\\\b") + "\\" +
                           plain(64, a_size, "a\\rb") + "\\" + plain(64, a_size, "a\\r\\nb") + "\\" +
                           wrong("\\\\\\n"));
    expect_runs({
        {{"-c", "sums"}, "\\a\\nb: OK\na\\b: OK\n\\a\\rb: OK\n\\a\\r\\nb: OK\n"
                         "\\\\\\\\n: FAILED open or read\n",
         "gravik: '\\'$'\\n': No such file or directory\n"
         "gravik: WARNING: 1 listed file could not be read\n", 1},
        {{"-c", "--status", "sums"}, "", "gravik: '\\'$'\\n': No such file or directory\n", 1},
    }, dir);
}

// On a terminal a name could rewrite the screen: "report.pdf: OK" and an
// escape that hides what follows, or a cursor move up and a line erase
// over the report before it. Names it cannot print go out quoted there.
TEST_F(check_test, a_terminal_gets_reported_names_it_cannot_print_quoted)
{
    struct reported {
        std::string name;
        bool tampered;  // changed after the list was made
        std::string on_terminal, on_pipe;
    } names[] = {
        {"report.pdf: OK\x1b[8m", true, "'report.pdf: OK'$'\\033''[8m'", "report.pdf: OK\x1b[8m"},
        {"\x1b[1A\x1b[2K", true, "''$'\\033''[1A'$'\\033''[2K'", "\x1b[1A\x1b[2K"},
        {"a\tb", false, "'a'$'\\t''b'", "a\tb"},
        {"a\xff" "b", false, "'a'$'\\377''b'", "a\xff" "b"},
        {"a\xe2\x82", false, "'a'$'\\342\\202'", "a\xe2\x82"},  // a character cut short
        {"\xc3\xa9t\xc3\xa9", false, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"payload.bin\rrelease.tar", true, "'payload.bin'$'\\r''release.tar'",
         "\\payload.bin\\rrelease.tar"},
        {"a\\b", false, "a\\b", "a\\b"},
    };
    std::vector<std::string> operands = {"--"};
    std::string on_terminal, on_pipe;
    for (const auto &n : names) {
        write_file(n.name, vector_message(a_size));
        operands.push_back(n.name);
        const char *word = n.tampered ? ": FAILED\n" : ": OK\n";
        on_terminal += n.on_terminal + word;
        on_pipe += n.on_pipe + word;
    }
    program_result sums = run_gravik(operands, dir);
    ASSERT_EQ(sums.status, 0);
    write_file("sums", sums.out);
    for (const auto &n : names)
        if (n.tampered)
            write_file(n.name, vector_message(b_size));

    const std::string warning = "gravik: WARNING: 3 computed checksums did NOT match\n";
    program_run base;
    base.cwd = dir;
    base.env = {"LC_ALL=C.UTF-8"};
    base.stdout_setup = stream_setup::terminal;
    expect_runs({{{"-c", "sums"}, on_terminal, warning, 1}}, base);
    base.stdout_setup = stream_setup::pipe;
    expect_runs({{{"-c", "sums"}, on_pipe, warning, 1}}, base);
}

TEST_F(check_test, plain_layout_is_decided_per_list)
{
    const std::string d = vector_digest(64, a_size);
    write_file("two_spaces", d + "  a\n");
    write_file("one_space", d + " a\n");
    write_file("mixed", d + "  a\n" + d + " a\n");
    expect_runs({
        {{"-c", "two_spaces", "one_space"}, "a: OK\na: OK\n", "", 0},
        {{"-c", "one_space", "two_spaces"}, "a: OK\na: OK\n", "", 0},
        // Inside one list the first plain line rules.
        {{"-c", "mixed"}, "a: OK\n", "gravik: WARNING: 1 line is improperly formatted\n", 0},
        {{"-c", "mixed", "one_space"}, "a: OK\na: OK\n",
         "gravik: WARNING: 1 line is improperly formatted\n", 0},
    }, dir);
}

TEST_F(check_test, long_lists_and_long_lines)
{
    const std::string line = plain(64, a_size, "a");
    std::string many, reports;
    for (int i = 0; i < 100000; i++) {
        many += line;
        reports += "a: OK\n";
    }
    write_file("many", many);
    // Ten megabytes of blanks before the digest, then a short line: the
    // buffer grows once and is reused.
    write_file("wide", std::string(10 << 20, ' ') + line + line);
    program_result r = run({"-c", "many"});
    // A broken engine fails every line, and comparing a hundred thousand
    // of them would outlast the test's time limit: stop at the first.
    ASSERT_EQ(r.out.substr(0, r.out.find('\n') + 1), "a: OK\n");
    expect_result(r, {{}, reports, "", 0});
    expect_runs({{{"-c", "wide"}, "a: OK\na: OK\n", "", 0}}, dir);
}

// A line too long for the memory at hand must not end the list quietly, as
// if the lines after it were not there.
TEST_F(check_test, line_beyond_memory_is_fatal)
{
    if (asan_build)
        GTEST_SKIP() << "the address limit would stop the sanitizer runtime first";
    write_file("sums", plain(64, a_size, "a") + std::string(64 << 20, 'x') + "\n" + wrong("b"));
    // With jobs, the lines before the long one are still reported first.
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("-j " + jobs);
        program_run r;
        r.program = "/bin/sh";
        r.argv = {"sh", "-c", "ulimit -v 60000 && exec \"$0\" -j \"$1\" -c sums", GRAVIK_BINARY,
                  jobs};
        r.cwd = dir;
        expect_result(run_program(r),
                      {{}, "a: OK\n", std::string(GRAVIK_BINARY) + ": memory exhausted\n", 1});
    }
}

// Lists are outside input: whatever bytes they hold, nothing crashes and
// nothing is reported as a match.
TEST_F(check_test, arbitrary_bytes_never_pass)
{
    const std::string pieces[] = {"BLAKE2b", "-", "256", "0x", " ", "\t", "(", ")", " = ", "=",
                                  "\\", "\\n", "\\t", "*", "z", std::string(1, '\0'), "\r", "\n",
                                  "#", "ff", vector_digest(64, a_size), vector_digest(32, a_size),
                                  "\xff", "-\n"};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0x7fff;
    };
    for (int list = 0; list < 8; list++) {
        std::string bytes;
        for (int i = 0; i < 4000; i++)
            bytes += pieces[next() % std::size(pieces)];
        write_file("noise", bytes);
        // No piece spells the name of an existing file, so every accepted
        // line must fail; "-" lines of the file list hash the noise itself.
        for (const auto &args : {std::vector<std::string>{"-c", "-w", "noise"},
                                 std::vector<std::string>{"-c", "-"}}) {
            program_result r = run(args, bytes);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out.find(": OK\n"), std::string::npos);
        }
    }
}

}  // namespace
