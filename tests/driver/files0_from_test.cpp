// SPDX-License-Identifier: MIT
// --files0-from on the built binary: names read from a file or standard
// input, in both modes, and every problem with them reported at its place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

std::string line(size_t size, const std::string &name)
{
    return vector_digest(1, size) + "  " + name + "\n";
}

// Names as a file of names holds them: each ended by NUL.
std::string names_of(const std::vector<std::string> &names)
{
    std::string all;
    for (const auto &name : names)
        all += name + '\0';
    return all;
}

class files0_from_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file("a", vector_message(1));
        write_file("b", vector_message(2));
        write_file("a\nb", vector_message(3));
        mkdir(path("d").c_str(), 0755);
        write_file("d/f", vector_message(63));
    }
};

TEST_F(files0_from_test, names_are_hashed_in_order_and_problems_reported_at_their_place)
{
    write_file("names", names_of({"a", "b", "a\nb", "a"}));
    write_file("unended", std::string("a\0b", 3));
    write_file("empty", "");
    write_file("gaps", std::string("\0a\0\0b\0", 6));
    write_file("my names", std::string("a\0\0", 3));
    write_file("with-stdin", names_of({"a", "-", "b"}));
    write_file("odd", names_of({"missing", "d", "a"}));
    const std::string input = vector_message(64);
    expect_runs({
        {{"-l", "8", "--files0-from=names"},
         line(1, "a") + line(2, "b") + "\\" + vector_digest(1, 3) + "  a\\nb\n" + line(1, "a"),
         "", 0},
        // The last name need not end in NUL; an empty file hashes nothing,
        // standard input included.
        {{"-l", "8", "--files0-from=unended"}, line(1, "a") + line(2, "b"), "", 0},
        {{"-l", "8", "--files0-from=empty"}, "", "", 0},
        {{"-l", "8", "--files0-from", "gaps"}, line(1, "a") + line(2, "b"),
         "gravik: gaps:1: empty file name\ngravik: gaps:3: empty file name\n", 1},
        {{"-l", "8", "--files0-from=my names"}, line(1, "a"),
         "gravik: 'my names':2: empty file name\n", 1},
        // "-" among names from a file is standard input; among names from
        // standard input it cannot be.
        {{"-l", "8", "--files0-from=with-stdin"}, line(1, "a") + line(64, "-") + line(2, "b"),
         "", 0},
        {{"-z", "-l", "8", "--files0-from=names"},
         vector_digest(1, 1) + "  a" + '\0' + vector_digest(1, 2) + "  b" + '\0' +
             vector_digest(1, 3) + "  a\nb" + '\0' + vector_digest(1, 1) + "  a" + '\0',
         "", 0},
        {{"-l", "8", "--files0-from=odd"}, line(1, "a"),
         "gravik: missing: No such file or directory\ngravik: d: Is a directory\n", 1},
        // With -r a directory among the names is walked.
        {{"-l", "8", "-r", "--files0-from=odd"}, line(63, "d/f") + line(1, "a"),
         "gravik: missing: No such file or directory\n", 1},
        // The last --files0-from counts.
        {{"-l", "8", "--files0-from=missing", "--files0-from=unended"},
         line(1, "a") + line(2, "b"), "", 0},
    }, dir, input);
}

TEST_F(files0_from_test, names_from_standard_input)
{
    program_run base;
    base.cwd = dir;
    base.input = names_of({"a", "-", "b", "-"}) + "d";
    expect_runs({
        {{"-l", "8", "--files0-from=-"}, line(1, "a") + line(2, "b"),
         "gravik: -:2: standard input holds the names and cannot also be hashed\n"
         "gravik: -:4: standard input holds the names and cannot also be hashed\n"
         "gravik: d: Is a directory\n",
         1},
        {{"-l", "8", "-r", "--files0-from=-"}, line(1, "a") + line(2, "b") + line(63, "d/f"),
         "gravik: -:2: standard input holds the names and cannot also be hashed\n"
         "gravik: -:4: standard input holds the names and cannot also be hashed\n",
         1},
    }, base);
    // Standard input is closed at the end, as when it is hashed: a closed
    // one cannot be read, and its close fails too.
    base.stdin_setup = stream_setup::closed;
    expect_runs({{{"--files0-from=-"}, "",
                  "gravik: -: Bad file descriptor\n"
                  "gravik: standard input: Bad file descriptor\n",
                  1}},
                base);
}

TEST_F(files0_from_test, a_file_of_names_that_cannot_be_opened_or_read_stops_the_names)
{
    write_file("secret", names_of({"a"}));
    expect_runs({
        {{"--files0-from=missing"}, "", "gravik: missing: No such file or directory\n", 1},
        {{"--files0-from=d"}, "", "gravik: d: Is a directory\n", 1},
        {{"-c", "--files0-from=d"}, "", "gravik: d: Is a directory\n", 1},
    }, dir, "not read");
}

TEST_F(files0_from_test, in_check_mode_the_names_are_lists)
{
    write_file("sums", line(1, "a") + line(2, "b"));
    write_file("lists", names_of({"sums", "", "missing", "-"}));
    program_run base;
    base.cwd = dir;
    base.input = line(63, "d/f");
    expect_runs({
        {{"-c", "--files0-from=lists"}, "a: OK\nb: OK\nd/f: OK\n",
         "gravik: lists:2: empty file name\n"
         "gravik: missing: No such file or directory\n",
         1},
    }, base);
    base.input = names_of({"sums", "-"});
    expect_runs({
        {{"-c", "--files0-from=-"}, "a: OK\nb: OK\n",
         "gravik: -:2: standard input holds the names and cannot also be hashed\n", 1},
    }, base);
}

}  // namespace
