// SPDX-License-Identifier: MIT
// Standard input known by what it is, not by how it is spelled, and the
// run's own output never read back as a list or as names: with any -j,
// byte for byte.
#include <gtest/gtest.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

std::string line(size_t size, const std::string &name)
{
    return vector_digest(1, size) + "  " + name + "\n";
}

std::string names_of(const std::vector<std::string> &names)
{
    std::string all;
    for (const auto &name : names)
        all += name + '\0';
    return all;
}

const std::string holds_names = ": standard input holds the names and cannot also be hashed\n";
const std::string improper = ": improperly formatted BLAKE2b checksum line\n";

const char *const jobs[] = {"1", "3", "0"};

class run_files_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file("a", vector_message(1));
        write_file("b", vector_message(2));
        // Each a list with lines for standard input by its other names:
        // hashed, they would read the rest of the names or of the list.
        write_file("sums0", line(1, "a") + line(0, "-") + line(0, "/dev/stdin") +
                                line(0, "/proc/self/fd/0") + line(2, "b"));
        write_file("sums1", line(2, "b") + line(1, "b"));
    }

    // The case with every -j, standard input as `base` sets it up.
    void expect_with_jobs(const cli_case &c, const program_run &base) const
    {
        for (const char *n : jobs) {
            SCOPED_TRACE(std::string("-j ") + n);
            cli_case with = c;
            with.args.insert(with.args.begin(), {"-j", n});
            expect_runs({with}, base);
        }
    }

    program_run fed(const std::string &input) const
    {
        program_run base;
        base.cwd = dir;
        base.input = input;
        return base;
    }
};

// Every later name is read, every later list checked; the names that are
// standard input are reported with their place, the lines that name it are
// improperly formatted.
TEST_F(run_files_test, standard_input_by_any_name_is_never_hashed_while_it_holds_the_names)
{
    const std::string report_of_sums1 = "b: OK\nb: FAILED\n";
    const std::string mismatch = "gravik: WARNING: 1 computed checksum did NOT match\n";
    const struct {
        cli_case run;
        std::string input;
    } cases[] = {
        {{{"-l", "8", "--files0-from=-"}, line(1, "a") + line(2, "b") + line(1, "a"),
          "gravik: -:2" + holds_names + "gravik: -:4" + holds_names + "gravik: -:5" +
              holds_names + "gravik: -:6" + holds_names,
          1},
         names_of({"a", "/dev/stdin", "b", "/proc/self/fd/0", "/dev/fd/0", "-", "a"})},
        // A path to standard input as the file of names: "-" is refused too.
        {{{"-l", "8", "--files0-from=/dev/stdin"}, line(1, "a") + line(2, "b"),
          "gravik: /dev/stdin:2" + holds_names + "gravik: /dev/stdin:3" + holds_names, 1},
         names_of({"a", "-", "/dev/stdin", "b"})},
        {{{"-c", "-w", "--files0-from=-"}, "a: OK\nb: OK\n" + report_of_sums1,
          "gravik: sums0: 2" + improper + "gravik: sums0: 3" + improper + "gravik: sums0: 4" +
              improper + "gravik: WARNING: 3 lines are improperly formatted\n" + mismatch,
          1},
         names_of({"sums0", "sums1"})},
        {{{"-c", "--files0-from=-"}, report_of_sums1, "gravik: -:1" + holds_names + mismatch, 1},
         names_of({"/dev/stdin", "sums1"})},
        // A list on standard input, by any name, names it in no line.
        {{{"-c", "-w", "/dev/stdin"}, "a: OK\nb: OK\n",
          "gravik: /dev/stdin: 2" + improper + "gravik: /dev/stdin: 3" + improper +
              "gravik: /dev/stdin: 4" + improper +
              "gravik: WARNING: 3 lines are improperly formatted\n",
          0},
         read_file("sums0")},
        {{{"-c", "-w", "-"}, "a: OK\nb: OK\n",
          "gravik: 'standard input': 2" + improper + "gravik: 'standard input': 3" + improper +
              "gravik: 'standard input': 4" + improper +
              "gravik: WARNING: 3 lines are improperly formatted\n",
          0},
         read_file("sums0")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(command_trace(c.run.args));
        expect_with_jobs(c.run, fed(c.input));
    }
}

// Standard input a regular file: the names file names itself.
TEST_F(run_files_test, a_names_file_on_standard_input_is_known_by_its_path)
{
    write_file("names", names_of({"a", "names", "./names", "b"}));
    program_run base;
    base.cwd = dir;
    base.stdin_setup = stream_setup::file;
    base.stdin_path = path("names");
    expect_with_jobs({{"-l", "8", "--files0-from=-"}, line(1, "a") + line(2, "b"),
                      "gravik: -:2" + holds_names + "gravik: -:3" + holds_names, 1},
                     base);
}

// The list or the names are the file the run appends its output or its
// diagnostics to: refused, the file left as it was, and the run goes on.
TEST_F(run_files_test, the_runs_own_output_is_never_read_as_a_list_or_as_names)
{
    write_file("names", names_of({"a", "b"}));
    const std::string refused = ": input file is output file\n";
    const struct {
        std::vector<std::string> args;
        std::string redirect;  // what the shell does before the program starts
        std::string appended;  // to the file, after the refusal
        std::string out, err;
    } cases[] = {
        {{"-c", "--strict", "-w", "sums1"}, ">> sums1", "", "", "gravik: sums1" + refused},
        {{"-c", "sums1", "sums0"}, ">> sums0", "b: OK\nb: FAILED\n", "",
         "gravik: WARNING: 1 computed checksum did NOT match\ngravik: sums0" + refused},
        {{"-c", "-w", "sums1"}, "2>> sums1",
         "gravik: sums1" + refused, "", ""},
        {{"-c", "-"}, "< sums1 >> sums1", "", "", "gravik: 'standard input'" + refused},
        {{"-l", "8", "--files0-from=names"}, ">> names", "", "", "gravik: names" + refused},
        {{"-l", "8", "--files0-from=-"}, "< names >> names", "", "", "gravik: -" + refused},
    };
    for (const auto &c : cases) {
        for (const char *n : jobs) {
            SCOPED_TRACE(command_trace(c.args) + " " + c.redirect + ", -j " + n);
            const std::string file = c.redirect.substr(c.redirect.rfind(' ') + 1);
            const std::string before = read_file(file);
            program_run run;
            run.program = "/bin/bash";
            run.argv = {"bash", "-c", "exec -a gravik \"$0\" \"$@\" " + c.redirect, GRAVIK_BINARY,
                        "-j", n};
            run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
            run.cwd = dir;
            expect_result(run_program(run), {{}, c.out, c.err, 1});
            EXPECT_EQ(read_file(file), before + c.appended);
            write_file(file, before);
        }
    }
}

}  // namespace
