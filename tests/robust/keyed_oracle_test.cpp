// SPDX-License-Identifier: MIT
// Keyed runs against Python's hashlib.blake2b(key=...): every digest
// length, keys of 1, 32, 63 and 64 bytes, files empty, of one block and of
// several pieces, in both line forms, one job or many; and check mode at
// each line's own length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

class keyed_oracle_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        if (!python_available())
            GTEST_SKIP() << "python3 is not installed";
        // Appended, since g++ 12 takes "f" + a temporary for an overlapping copy.
        for (size_t size : {0, 1, 127, 128, 129, 32768, 32769, 100000})
            files.push_back(write_file(std::string("f").append(std::to_string(size)),
                                       vector_message(size)));
        for (size_t length : {1, 32, 63, 64})
            keys.push_back(write_file(std::string("key").append(std::to_string(length)),
                                      counting_bytes(length)));
    }

    // gravik's standard output for these arguments and then the files.
    std::string gravik_lines(std::vector<std::string> args) const
    {
        args.insert(args.end(), files.begin(), files.end());
        program_result r = run_gravik(args, dir);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        return r.out;
    }

    std::vector<std::string> files, keys;
};

TEST_F(keyed_oracle_test, every_digest_length_in_both_forms)
{
    std::vector<size_t> lengths;
    for (size_t bits = 8; bits <= 512; bits += 8)
        lengths.push_back(bits);
    for (const auto &key : keys) {
        SCOPED_TRACE(key);
        for (bool tag : {false, true}) {
            std::string ours;
            for (size_t bits : lengths) {
                std::vector<std::string> args = {"--key-file=" + key, "-l", std::to_string(bits)};
                if (tag)
                    args.push_back("--tag");
                ours += gravik_lines(args);
            }
            EXPECT_EQ(ours, python_keyed_lines(key, lengths, tag, files)) << (tag ? "tag" : "");
        }
    }
}

// Many jobs, which hash files ahead and in lanes where the processor has
// them, give the same digests: a large file first has them start at once.
TEST_F(keyed_oracle_test, many_jobs_at_the_full_and_a_short_length)
{
    files.insert(files.begin(), write_file("large", vector_message(1 << 20)));
    for (int i = 0; i < 20; i++)
        files.push_back(write_file("small" + std::to_string(i), vector_message(i * 700)));
    for (const auto &key : keys) {
        SCOPED_TRACE(key);
        for (size_t bits : {512, 160}) {
            const std::string expected = python_keyed_lines(key, {bits}, false, files);
            for (const std::string jobs : {"1", "4", "0"})
                EXPECT_EQ(gravik_lines({"--key-file=" + key, "-l", std::to_string(bits), "-j",
                                        jobs}),
                          expected)
                    << "-j " << jobs << ", " << bits << " bits";
        }
    }
}

// A list of Python's lines, each form and several lengths in one list,
// checks with the key and with no other.
TEST_F(keyed_oracle_test, check_mode_at_each_lines_length)
{
    const std::string &key = keys[1];
    write_file("list", python_keyed_lines(key, {512, 8, 256}, false, files) +
                           python_keyed_lines(key, {384, 512}, true, files));
    std::string ok, failed;
    for (int round = 0; round < 5; round++)
        for (const auto &file : files) {
            ok += file + ": OK\n";
            failed += file + ": FAILED\n";
        }
    const std::string mismatches =
        "gravik: WARNING: " + std::to_string(5 * files.size()) + " computed checksums did NOT match\n";
    const std::vector<cli_case> cases = {
        {{"-c", "--key-file=" + key, "list"}, ok, "", 0},
        {{"-c", "-j", "4", "--key-file=" + key, "list"}, ok, "", 0},
        {{"-c", "--key-file=" + keys[2], "list"}, failed, mismatches, 1},
        {{"-c", "list"}, failed, mismatches, 1},
    };
    expect_runs(cases, dir);
}

}  // namespace
