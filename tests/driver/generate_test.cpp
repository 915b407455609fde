// Generation mode on the built binary: checksum lines byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

class generate_test : public temp_dir_test {
protected:
    program_result run(const std::vector<std::string> &args, const std::string &input = "")
    {
        return run_gravik(args, dir, input);
    }
};

void expect_output(const program_result &r, const std::string &out, const std::string &err = "",
                   int status = 0)
{
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
}

const std::string empty_512 = vector_digest(64, 0);

TEST_F(generate_test, digests_every_length_and_size_boundary)
{
    // Sizes around the 128-byte block and the 32 KiB read buffer.
    for (size_t size : {0, 127, 128, 129, 32767, 32768, 32769}) {
        write_file("f", vector_message(size));
        for (size_t bits : {8, 256, 512}) {
            SCOPED_TRACE("size " + std::to_string(size) + " bits " + std::to_string(bits));
            expect_output(run({"-l", std::to_string(bits), "f"}),
                          vector_digest(bits / 8, size) + "  f\n");
        }
    }
}

TEST_F(generate_test, tag_form_has_length_suffix_below_512)
{
    write_file("f", vector_message(129));
    struct {
        std::string length;
        std::string prefix;
        size_t bytes;
    } cases[] = {
        {"8", "BLAKE2b-8 (f) = ", 1},
        {"256", "BLAKE2b-256 (f) = ", 32},
        {"512", "BLAKE2b (f) = ", 64},
        {"0", "BLAKE2b (f) = ", 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        expect_output(run({"--tag", "-l", c.length, "f"}), c.prefix + vector_digest(c.bytes, 129) + "\n");
    }
}

TEST_F(generate_test, mode_character_follows_last_mode_option)
{
    write_file("f", "");
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"f"}, empty_512 + "  f\n"},
        {{"-t", "f"}, empty_512 + "  f\n"},
        {{"-b", "f"}, empty_512 + " *f\n"},
        {{"--binary", "--text", "f"}, empty_512 + "  f\n"},
        {{"-t", "--tag", "f"}, "BLAKE2b (f) = " + empty_512 + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        expect_output(run(c.args), c.out);
    }
}

TEST_F(generate_test, names_with_backslash_newline_or_return_are_escaped)
{
    struct {
        std::string name;
        std::string written;
    } cases[] = {
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"a\\b", "a\\\\b"},
        {"\n\\\r", "\\n\\\\\\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        write_file(c.name, "");
        expect_output(run({c.name}), "\\" + empty_512 + "  " + c.written + "\n");
        expect_output(run({"--tag", c.name}), "\\BLAKE2b (" + c.written + ") = " + empty_512 + "\n");
        expect_output(run({"-z", c.name}), empty_512 + "  " + c.name + std::string(1, '\0'));
    }
}

TEST_F(generate_test, other_names_are_written_unchanged)
{
    for (std::string name : {"a b", "x) = y", "-x", "*", "\t"}) {
        write_file(name, "");
        expect_output(run({"--", name}), empty_512 + "  " + name + "\n");
        expect_output(run({"--tag", "--", name}), "BLAKE2b (" + name + ") = " + empty_512 + "\n");
    }
}

TEST_F(generate_test, zero_ends_every_line_with_nul)
{
    write_file("a", "");
    write_file("b", vector_message(1));
    std::string nul(1, '\0');
    expect_output(run({"--zero", "-l", "8", "a", "b"}),
                  vector_digest(1, 0) + "  a" + nul + vector_digest(1, 1) + "  b" + nul);
}

TEST_F(generate_test, standard_input_is_read_for_no_operand_or_dash)
{
    std::string message = vector_message(1000);
    std::string digest = vector_digest(64, 1000);
    expect_output(run({}, message), digest + "  -\n");
    expect_output(run({"-"}, message), digest + "  -\n");
    // The second "-" finds the exhausted pipe: the digest of empty input.
    expect_output(run({"-", "-"}, message), digest + "  -\n" + empty_512 + "  -\n");
}

TEST_F(generate_test, only_a_lone_dash_means_standard_input)
{
    mkdir(path("dir").c_str(), 0755);
    write_file("--", vector_message(1));
    write_file("-x", vector_message(2));
    write_file("dir/-", vector_message(3));
    expect_output(run({"--", "--", "-x", "dir/-"}, "ignored"),
                  vector_digest(64, 1) + "  --\n" + vector_digest(64, 2) + "  -x\n"
                      + vector_digest(64, 3) + "  dir/-\n");
}

TEST_F(generate_test, failing_operands_get_one_diagnostic_and_no_line)
{
    write_file("a", "");
    mkdir(path("d").c_str(), 0755);
    expect_output(run({"a", "missing", "d", "a"}), empty_512 + "  a\n" + empty_512 + "  a\n",
                  "gravik: missing: No such file or directory\ngravik: d: Is a directory\n", 1);
}

TEST_F(generate_test, options_and_operands_may_be_mixed_and_abbreviated)
{
    write_file("f", "");
    expect_output(run({"f", "--len=8", "--ta"}), "BLAKE2b-8 (f) = " + vector_digest(1, 0) + "\n");
    expect_output(run({"-l8", "-b", "--", "f"}), vector_digest(1, 0) + " *f\n");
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
    program_result result = run_program(r);
    EXPECT_EQ(result.out, empty_512 + "  f\n");
    EXPECT_EQ(result.err, "gravik: -: Bad file descriptor\n"
                          "gravik: standard input: Bad file descriptor\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
