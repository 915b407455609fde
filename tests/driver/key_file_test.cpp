// SPDX-License-Identifier: MIT
// --key-file on the command line: the key is read once, before any operand
// and after the option rules; a key file that cannot serve ends the run
// before anything is hashed; keyed lists check with their key and with no
// other. The digests themselves are checked against another implementation
// in tests/robust/keyed_oracle_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

class key_file_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file("a", "abc");
        write_file("b", std::string(70000, 'b'));
        write_file("key", "a key of twenty bytes");
        write_file("other-key", "another key");
        write_file("empty", "");
        write_file("my key", "");
        write_file("long", std::string(65, 'S'));
        write_file("longest", std::string(64, 'S'));
        mkdir(path("dir").c_str(), 0755);
    }

    std::string lines(const std::vector<std::string> &args, const std::string &input = "") const
    {
        program_result r = run_gravik(args, dir, input);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// Each ends the run with status 1 and no digest, whatever the operands and
// the number of jobs.
TEST_F(key_file_test, a_key_file_that_cannot_serve_ends_the_run_before_any_file_is_hashed)
{
    const std::string more = "gravik: the key file long holds more than 64 bytes\n";
    const std::vector<cli_case> cases = {
        {{"--key-file=gone", "a"}, "", "gravik: gone: No such file or directory\n", 1},
        {{"--key-file=dir", "a", "b"}, "", "gravik: dir: Is a directory\n", 1},
        {{"--key-file=empty", "a"}, "", "gravik: the key file empty is empty\n", 1},
        {{"--key-file=long", "a"}, "", more, 1},
        {{"--key-file=/dev/null", "a"}, "", "gravik: the key file /dev/null is empty\n", 1},
        {{"--key-file=/dev/zero", "a"}, "",
         "gravik: the key file /dev/zero holds more than 64 bytes\n", 1},
        {{"--key-file=-", "a"}, "", "gravik: the key file - is empty\n", 1},
        {{"--key-file=my key", "a"}, "", "gravik: the key file 'my key' is empty\n", 1},
        {{"--key-file=no:key", "a"}, "", "gravik: 'no:key': No such file or directory\n", 1},
        {{"--key-file=", "a"}, "", "gravik: '': No such file or directory\n", 1},
        {{"-j", "4", "--key-file=long", "a", "b", "a", "b"}, "", more, 1},
        {{"-c", "--key-file=long", "list"}, "", more, 1},
        {{"--key-file=long", "--files0-from=gone"}, "", more, 1},
        // The last of several counts.
        {{"--key-file=key", "--key-file=long", "a"}, "", more, 1},
    };
    expect_runs(cases, dir);
}

// The key is read after the option rules: a usage error wins, and --help
// or --version ends the run before it.
TEST_F(key_file_test, usage_errors_come_before_the_key)
{
    const std::string hint = "Try 'gravik --help' for more information.\n";
    const std::vector<cli_case> cases = {
        {{"--key-file=gone", "-c", "--tag", "a"}, "",
         "gravik: the --tag option is meaningless when verifying checksums\n" + hint, 1},
        {{"--key-file=empty", "-l", "7", "a"}, "",
         "gravik: invalid length: '7'\ngravik: length is not a multiple of 8\n", 1},
        {{"--key-file=long", "--files0-from=a", "b"}, "",
         "gravik: file operands cannot be combined with --files0-from\n" + hint, 1},
        {{"--key-file"}, "", "gravik: option '--key-file' requires an argument\n" + hint, 1},
    };
    expect_runs(cases, dir);
    program_result help = run_gravik({"--key-file=gone", "--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("--key-file=F"), std::string::npos);
}

// A FIFO whose writer never stops: 65 bytes are read, and the run ends.
TEST_F(key_file_test, a_key_file_that_never_ends_is_refused_at_once)
{
    ASSERT_EQ(mkfifo(path("endless").c_str(), 0644), 0);
    std::thread writer([this] {
        int fd = open(path("endless").c_str(), O_WRONLY);
        const std::string bytes(4096, 'k');
        while (fd >= 0 && write(fd, bytes.data(), bytes.size()) > 0) {
        }
        if (fd >= 0)
            close(fd);
    });
    expect_result(run_gravik({"--key-file=endless", "a"}, dir),
                  {{}, "", "gravik: the key file endless holds more than 64 bytes\n", 1});
    writer.join();
}

// A key that comes in pieces, as through a pipe, is read to its end.
TEST_F(key_file_test, a_key_written_in_pieces_is_read_whole)
{
    ASSERT_EQ(mkfifo(path("pieces").c_str(), 0644), 0);
    std::thread writer([this] {
        int fd = open(path("pieces").c_str(), O_WRONLY);
        for (const std::string part : {"a key of twen", "ty bytes"}) {
            EXPECT_EQ(write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);
    });
    EXPECT_EQ(lines({"--key-file=pieces", "a"}), lines({"--key-file=key", "a"}));
    writer.join();
}

// The key is 1 to 64 bytes as they are: a final newline is part of it.
TEST_F(key_file_test, the_key_is_the_bytes_of_the_file_exactly)
{
    write_file("with-newline", "secret\n");
    write_file("without", "secret");
    const std::string with = lines({"--key-file=with-newline", "a"});
    EXPECT_NE(with, lines({"--key-file=without", "a"}));
    EXPECT_NE(with, lines({"a"}));
    EXPECT_EQ(lines({"--key-file=longest", "a"}).size(), 128u + 4);
    write_file("one", "S");
    EXPECT_NE(lines({"--key-file=one", "a"}), lines({"a"}));
}

// Standard input as the key file is read to its end before any operand, so
// a later "-" reads an empty standard input, as a second "-" does.
TEST_F(key_file_test, a_key_read_from_standard_input_leaves_it_empty)
{
    const std::string keyed = lines({"--key-file=key", "a", "empty"});
    const std::string empty_line = keyed.substr(keyed.find('\n') + 1, 130);
    EXPECT_EQ(lines({"--key-file=-", "a", "-"}, read_file("key")),
              keyed.substr(0, keyed.find('\n') + 1) + empty_line + "-\n");
    write_file("list", keyed);
    expect_result(run_gravik({"-c", "--key-file=-", "list"}, dir, read_file("key")),
                  {{}, "a: OK\nempty: OK\n", "", 0});
}

// A keyed list checks with its key alone: without one, or with another,
// every file it names fails; so does every line of an unkeyed list checked
// with a key. The lines have the forms and lengths of unkeyed ones.
TEST_F(key_file_test, a_keyed_list_checks_with_its_key_and_no_other)
{
    write_file("list", lines({"--key-file=key", "a", "b"}) +
                           lines({"--key-file=key", "--tag", "-l", "128", "a"}) +
                           lines({"--key-file=key", "-l", "8", "b"}));
    write_file("unkeyed", lines({"a", "b"}));
    const std::string failed = "a: FAILED\nb: FAILED\na: FAILED\nb: FAILED\n";
    const std::string warning = "gravik: WARNING: 4 computed checksums did NOT match\n";
    const std::vector<cli_case> cases = {
        {{"-c", "--key-file=key", "list"}, "a: OK\nb: OK\na: OK\nb: OK\n", "", 0},
        {{"-c", "-j", "4", "--key-file=key", "list"}, "a: OK\nb: OK\na: OK\nb: OK\n", "", 0},
        {{"-c", "list"}, failed, warning, 1},
        {{"-c", "--key-file=other-key", "list"}, failed, warning, 1},
        {{"-c", "--key-file=key", "unkeyed"}, "a: FAILED\nb: FAILED\n",
         "gravik: WARNING: 2 computed checksums did NOT match\n", 1},
        {{"-c", "unkeyed"}, "a: OK\nb: OK\n", "", 0},
    };
    expect_runs(cases, dir);
}

// Nothing the run writes holds the key, whatever happens.
TEST_F(key_file_test, the_key_appears_in_no_output_and_no_message)
{
    write_file("secret", "SECRETKEY");
    write_file("list", lines({"--key-file=secret", "a"}) + "junk\n");
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--key-file=secret", "a", "gone", "dir"},
                                               {"--key-file=secret", "--tag", "a"},
                                               {"-c", "-w", "--key-file=secret", "list", "a"},
                                               {"--key-file=long", "a"}}) {
        program_result r = run_gravik(args, dir);
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << command_trace(args);
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << command_trace(args);
    }
}

}  // namespace
