// SPDX-License-Identifier: MIT
// Generation mode on the built binary: checksum lines byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

// Runs the built program on files made in a temporary directory and compares standard output,
// standard error and exit status exactly. A test writes its files, then hands expect_runs a row of
// cases, each holding the arguments, the two expected outputs and the status. Expected digests
// come from vector_digest, which takes a digest length in bytes and a message size, and they match
// files filled by vector_message with the same size. Tests that need a locale, a terminal or a
// closed descriptor fill in a program_run instead of passing just the directory.
class generate_test : public temp_dir_test {};

// The 64-byte digest of empty input, for tests about names and line forms, where the content of
// the file does not matter.
const std::string empty_512 = vector_digest(64, 0);

TEST_F(generate_test, digests_every_length_and_size_boundary)
{
    // Sizes around the 128-byte block and the 32 KiB read buffer.
    for (size_t size : {0, 127, 128, 129, 32767, 32768, 32769}) {
        // The trace names the size, since a failure reported inside expect_runs would not show
        // which round it came from.
        SCOPED_TRACE("size " + std::to_string(size));
        write_file("f", vector_message(size));
        std::vector<cli_case> cases;
        // BLAKE2b mixes the digest length into its starting state, so a short digest is not the
        // beginning of a longer one and each length needs its own vector. The option counts bits
        // and the vector bytes: 256 becomes 32, printed as 64 hex digits.
        for (size_t bits : {8, 256, 512})
            cases.push_back({{"-l", std::to_string(bits), "f"}, vector_digest(bits / 8, size) + "  f\n", "", 0});
        expect_runs(cases, dir);
    }
}

TEST_F(generate_test, tag_form_has_length_suffix_below_512)
{
    write_file("f", vector_message(129));
    // Length 0 selects the default of 512 bits, so the last two cases expect the same line,
    // without a suffix.
    expect_runs({
        {{"--tag", "-l", "8", "f"}, "BLAKE2b-8 (f) = " + vector_digest(1, 129) + "\n", "", 0},
        {{"--tag", "-l", "256", "f"}, "BLAKE2b-256 (f) = " + vector_digest(32, 129) + "\n", "", 0},
        {{"--tag", "-l", "512", "f"}, "BLAKE2b (f) = " + vector_digest(64, 129) + "\n", "", 0},
        {{"--tag", "-l", "0", "f"}, "BLAKE2b (f) = " + vector_digest(64, 129) + "\n", "", 0},
    }, dir);
}

TEST_F(generate_test, mode_character_follows_last_mode_option)
{
    write_file("f", "");
    // The character before the name is a space for text and '*' for binary. With both options
    // given the later one wins, and a tagged line has no such character at all.
    expect_runs({
        {{"f"}, empty_512 + "  f\n", "", 0},
        {{"-t", "f"}, empty_512 + "  f\n", "", 0},
        {{"-b", "f"}, empty_512 + " *f\n", "", 0},
        {{"--binary", "--text", "f"}, empty_512 + "  f\n", "", 0},
        {{"-t", "--tag", "f"}, "BLAKE2b (f) = " + empty_512 + "\n", "", 0},
    }, dir);
}

TEST_F(generate_test, names_with_backslash_newline_or_return_are_escaped)
{
    // The literals are escaped once for C++ as well: "a\\nb" is the four characters a, backslash,
    // n, b. The last name has three characters and is written as six.
    struct {
        std::string name;
        std::string written;
    } names[] = {
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"a\\b", "a\\\\b"},
        {"\n\\\r", "\\n\\\\\\r"},
    };
    for (const auto &n : names) {
        write_file(n.name, "");
        // One backslash at the start marks the whole line as escaped, however many characters were
        // replaced, and it comes before the tag too. With -z the name goes out raw and the mark is
        // absent.
        expect_runs({
            {{n.name}, "\\" + empty_512 + "  " + n.written + "\n", "", 0},
            {{"--tag", n.name}, "\\BLAKE2b (" + n.written + ") = " + empty_512 + "\n", "", 0},
            {{"-z", n.name}, empty_512 + "  " + n.name + std::string(1, '\0'), "", 0},
        }, dir);
    }
}

TEST_F(generate_test, other_names_are_written_unchanged)
{
    // Each name could be mistaken for something else: "x) = y" looks like the end of a tagged
    // name, and "-x" like an option, which is why the cases put "--" before the name.
    for (std::string name : {"a b", "x) = y", "-x", "*", "\t"}) {
        write_file(name, "");
        expect_runs({
            {{"--", name}, empty_512 + "  " + name + "\n", "", 0},
            {{"--tag", "--", name}, "BLAKE2b (" + name + ") = " + empty_512 + "\n", "", 0},
        }, dir);
    }
}

TEST_F(generate_test, zero_ends_every_line_with_nul)
{
    write_file("a", "");
    write_file("b", vector_message(1));
    // Built by count, because a "\0" literal converted to a string stops at its first character
    // and would add nothing.
    std::string nul(1, '\0');
    // The NUL replaces the newline after the last line as well as between lines. Eight bits keep
    // each digest to two hex digits.
    expect_runs({{{"--zero", "-l", "8", "a", "b"},
                  vector_digest(1, 0) + "  a" + nul + vector_digest(1, 1) + "  b" + nul, "", 0}},
                dir);
}

TEST_F(generate_test, standard_input_is_read_for_no_operand_or_dash)
{
    std::string digest = vector_digest(64, 1000);
    // Each case is a run of its own with the full 1000 bytes on its standard input.
    expect_runs({
        {{}, digest + "  -\n", "", 0},
        {{"-"}, digest + "  -\n", "", 0},
        // The second "-" finds the exhausted pipe: the digest of empty input.
        {{"-", "-"}, digest + "  -\n" + empty_512 + "  -\n", "", 0},
    }, dir, vector_message(1000));
}

TEST_F(generate_test, only_a_lone_dash_means_standard_input)
{
    // The directory must exist before "dir/-" can be written into it.
    mkdir(path("dir").c_str(), 0755);
    write_file("--", vector_message(1));
    write_file("-x", vector_message(2));
    write_file("dir/-", vector_message(3));
    // The first "--" ends the options, so the second is a file name. The three files differ in
    // size, so a mix-up between them, or a read of the unused input, would change a digest.
    expect_runs({{{"--", "--", "-x", "dir/-"},
                  vector_digest(64, 1) + "  --\n" + vector_digest(64, 2) + "  -x\n" +
                      vector_digest(64, 3) + "  dir/-\n", "", 0}},
                dir, "ignored");
}

TEST_F(generate_test, failing_operands_get_one_diagnostic_and_no_line)
{
    write_file("a", "");
    mkdir(path("d").c_str(), 0755);
    // The good file stands on both sides of the bad ones to show that the run goes on after a
    // failure, while the exit status still becomes 1.
    expect_runs({{{"a", "missing", "d", "a"}, empty_512 + "  a\n" + empty_512 + "  a\n",
                  "gravik: missing: No such file or directory\ngravik: d: Is a directory\n", 1}},
                dir);
}

TEST_F(generate_test, options_and_operands_may_be_mixed_and_abbreviated)
{
    write_file("f", "");
    // An option may follow an operand, a long option may be cut to an unambiguous start ("--ta"
    // can only be --tag), and a value may be joined to its letter, as in "-l8".
    expect_runs({
        {{"f", "--len=8", "--ta"}, "BLAKE2b-8 (f) = " + vector_digest(1, 0) + "\n", "", 0},
        {{"-l8", "-b", "--", "f"}, vector_digest(1, 0) + " *f\n", "", 0},
    }, dir);
}

// How a line shows one name: the line's leading escape mark and the name.
struct shown {
    std::string mark, field;
};

struct name_display {
    std::string name;
    // With -z the terminal form is used only when its mark is empty; a form with a mark is an
    // escaped one, which -z does not write.
    shown terminal, pipe;
};

// In C.UTF-8. Quoting replaces the escaped name and its mark as well.
const name_display displays[] = {
    {"report.pdf: OK\x1b[8m", {"", "'report.pdf: OK'$'\\033''[8m'"}, {"", "report.pdf: OK\x1b[8m"}},
    {"a\tb", {"", "'a'$'\\t''b'"}, {"", "a\tb"}},
    {"a\xff" "b", {"", "'a'$'\\377''b'"}, {"", "a\xff" "b"}},
    {"\xc3\xa9t\xc3\xa9", {"", "\xc3\xa9t\xc3\xa9"}, {"", "\xc3\xa9t\xc3\xa9"}},
    {"a\nb", {"", "'a'$'\\n''b'"}, {"\\", "a\\nb"}},
    {"a\\b\x1b", {"", "'a\\b'$'\\033'"}, {"\\", "a\\\\b\x1b"}},
    {"a\\b", {"\\", "a\\\\b"}, {"\\", "a\\\\b"}},
};

TEST_F(generate_test, a_terminal_gets_names_it_cannot_print_quoted)
{
    std::vector<std::string> names;
    // Index 0 is the terminal and index 1 the pipe in all three arrays. Each string grows by one
    // line per name, so a single run covers all the names.
    std::string plain[2], tagged[2], zero[2];  // on a terminal, into a pipe
    for (const auto &d : displays) {
        write_file(d.name, "");
        names.push_back(d.name);
        for (int to : {0, 1}) {
            const shown &s = to == 0 ? d.terminal : d.pipe;
            plain[to] += s.mark + empty_512 + "  " + s.field + "\n";
            tagged[to] += s.mark + "BLAKE2b (" + s.field + ") = " + empty_512 + "\n";
        }
        // Nothing is escaped with -z: a name is quoted or written as it is.
        zero[0] += empty_512 + "  " + (d.terminal.mark.empty() ? d.terminal.field : d.name) + '\0';
        // Here '\0' is a single char, so the addition really appends a NUL.
        zero[1] += empty_512 + "  " + d.name + '\0';
    }
    // The options arrive by value, so each call builds a new list: the options, "--", then the
    // names in the order in which the expected lines were joined.
    auto args = [&names](std::vector<std::string> options) {
        options.push_back("--");
        options.insert(options.end(), names.begin(), names.end());
        return options;
    };
    for (int to : {0, 1}) {
        SCOPED_TRACE(to == 0 ? "terminal" : "pipe");
        program_run base;
        base.cwd = dir;
        // The locale decides what is printable: in UTF-8 the accented name stays bare, while the
        // lone byte 0xff is no valid character and is shown as \377.
        base.env = {"LC_ALL=C.UTF-8"};
        base.stdout_setup = to == 0 ? stream_setup::terminal : stream_setup::pipe;
        expect_runs({
            {args({}), plain[to], "", 0},
            {args({"--tag"}), tagged[to], "", 0},
            {args({"-z"}), zero[to], "", 0},
        }, base);
    }
}

// A diagnostic pasted into a shell must name the one file, not expand into
// several.
TEST_F(generate_test, brace_expandable_names_are_quoted_in_diagnostics)
{
    const std::string missing = ": No such file or directory\n";
    for (const char *locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        program_run base;
        base.cwd = dir;
        base.env = {locale};
        // None of these files exists, so every name ends up in a diagnostic. A shell expands
        // braces around a comma or a ".." range, and those names are quoted; "{}", an unclosed
        // brace, a single item and a comma outside the braces expand to nothing else and stay
        // bare.
        expect_runs({
            {{"{important,junk}", "x{1..3}", "a{,.bak}"}, "",
             "gravik: '{important,junk}'" + missing + "gravik: 'x{1..3}'" + missing +
                 "gravik: 'a{,.bak}'" + missing, 1},
            {{"{}", "a{b", "a{b}c", "a,{b}"}, "",
             "gravik: {}" + missing + "gravik: a{b" + missing + "gravik: a{b}c" + missing +
                 "gravik: a,{b}" + missing, 1},
        }, base);
    }
}

TEST_F(generate_test, file_opened_on_a_closed_standard_descriptor_is_moved_off_it)
{
    // With descriptor 0 closed, "f" would open on it; "-" must still mean the
    // real (closed) standard input, not f.
    write_file("f", "");
    program_run r;
    // Unlike the arguments of a cli_case, argv starts with the program's own name.
    r.argv = {"gravik", "f", "-"};
    r.cwd = dir;
    r.stdin_setup = stream_setup::closed;
    // The operand "-" fails with the first message and standard input itself is reported once more
    // in the second; the line for f is still written.
    expect_result(run_program(r), {{}, empty_512 + "  f\n",
                                   "gravik: -: Bad file descriptor\n"
                                   "gravik: standard input: Bad file descriptor\n",
                                   1});
}

}  // namespace
