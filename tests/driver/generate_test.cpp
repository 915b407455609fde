// Generation mode on the built binary: checksum lines byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

class generate_test : public temp_dir_test {};

const std::string empty_512 = vector_digest(64, 0);

TEST_F(generate_test, digests_every_length_and_size_boundary)
{
    // Sizes around the 128-byte block and the 32 KiB read buffer.
    for (size_t size : {0, 127, 128, 129, 32767, 32768, 32769}) {
        SCOPED_TRACE("size " + std::to_string(size));
        write_file("f", vector_message(size));
        std::vector<cli_case> cases;
        for (size_t bits : {8, 256, 512})
            cases.push_back({{"-l", std::to_string(bits), "f"}, vector_digest(bits / 8, size) + "  f\n", "", 0});
        expect_runs(cases, dir);
    }
}

TEST_F(generate_test, tag_form_has_length_suffix_below_512)
{
    write_file("f", vector_message(129));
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
        expect_runs({
            {{n.name}, "\\" + empty_512 + "  " + n.written + "\n", "", 0},
            {{"--tag", n.name}, "\\BLAKE2b (" + n.written + ") = " + empty_512 + "\n", "", 0},
            {{"-z", n.name}, empty_512 + "  " + n.name + std::string(1, '\0'), "", 0},
        }, dir);
    }
}

TEST_F(generate_test, other_names_are_written_unchanged)
{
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
    std::string nul(1, '\0');
    expect_runs({{{"--zero", "-l", "8", "a", "b"},
                  vector_digest(1, 0) + "  a" + nul + vector_digest(1, 1) + "  b" + nul, "", 0}},
                dir);
}

TEST_F(generate_test, standard_input_is_read_for_no_operand_or_dash)
{
    std::string digest = vector_digest(64, 1000);
    expect_runs({
        {{}, digest + "  -\n", "", 0},
        {{"-"}, digest + "  -\n", "", 0},
        // The second "-" finds the exhausted pipe: the digest of empty input.
        {{"-", "-"}, digest + "  -\n" + empty_512 + "  -\n", "", 0},
    }, dir, vector_message(1000));
}

TEST_F(generate_test, only_a_lone_dash_means_standard_input)
{
    mkdir(path("dir").c_str(), 0755);
    write_file("--", vector_message(1));
    write_file("-x", vector_message(2));
    write_file("dir/-", vector_message(3));
    expect_runs({{{"--", "--", "-x", "dir/-"},
                  vector_digest(64, 1) + "  --\n" + vector_digest(64, 2) + "  -x\n" +
                      vector_digest(64, 3) + "  dir/-\n", "", 0}},
                dir, "ignored");
}

TEST_F(generate_test, failing_operands_get_one_diagnostic_and_no_line)
{
    write_file("a", "");
    mkdir(path("d").c_str(), 0755);
    expect_runs({{{"a", "missing", "d", "a"}, empty_512 + "  a\n" + empty_512 + "  a\n",
                  "gravik: missing: No such file or directory\ngravik: d: Is a directory\n", 1}},
                dir);
}

TEST_F(generate_test, options_and_operands_may_be_mixed_and_abbreviated)
{
    write_file("f", "");
    expect_runs({
        {{"f", "--len=8", "--ta"}, "BLAKE2b-8 (f) = " + vector_digest(1, 0) + "\n", "", 0},
        {{"-l8", "-b", "--", "f"}, vector_digest(1, 0) + " *f\n", "", 0},
    }, dir);
}

TEST_F(generate_test, file_opened_on_a_closed_standard_descriptor_is_moved_off_it)
{
    // With descriptor 0 closed, "f" would open on it; "-" must still mean the
    // real (closed) standard input, not f.
    write_file("f", "");
    program_run r;
    r.argv = {"gravik", "f", "-"};
    r.cwd = dir;
    r.stdin_setup = stream_setup::closed;
    expect_result(run_program(r), {{}, empty_512 + "  f\n",
                                   "gravik: -: Bad file descriptor\n"
                                   "gravik: standard input: Bad file descriptor\n",
                                   1});
}

}  // namespace
