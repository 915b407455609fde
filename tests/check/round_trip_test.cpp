// SPDX-License-Identifier: MIT
// Lists written by generation mode read back by check mode: every awkward
// name, in every form, at short, middle and full digest lengths.
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

const std::vector<std::string> awkward_names = {
    "a b",     " lead",     "trail ",  "*star",   "st*r",      "(p) = q", ") = x(",
    "back\\slash", "new\nline", "car\rret", "\\\n\r", "-dash",  "-",       "x)",
};

// What a report line shows for a name: escaped, with a leading backslash,
// only when the name holds a newline or a carriage return.
std::string reported(const std::string &name)
{
    if (name.find_first_of("\n\r") == std::string::npos)
        return name;
    std::string out = "\\";
    for (char c : name) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

class round_trip_test : public temp_dir_test {};

TEST_F(round_trip_test, generated_lists_verify_and_catch_a_changed_byte)
{
    const std::vector<std::string> &names = awkward_names;
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] != "-")
            write_file(names[i], vector_message(100 + 37 * i));
    // "-" stands for standard input, which both runs are given alike.
    const std::string stdin_bytes = vector_message(50);

    for (const char *length : {"8", "256", "512"}) {
        for (const char *form : {"-b", "-t", "--tag"}) {
            SCOPED_TRACE(std::string(length) + " " + form);
            std::vector<std::string> args = {"-l", length, form, "--"};
            args.insert(args.end(), names.begin(), names.end());
            program_result made = run_gravik(args, dir, stdin_bytes);
            ASSERT_EQ(made.status, 0) << made.err;
            write_file("sums", made.out);

            std::string all_ok;
            for (const auto &name : names)
                all_ok += reported(name) + ": OK\n";
            program_result checked = run_gravik({"-c", "sums"}, dir, stdin_bytes);
            EXPECT_EQ(checked.out, all_ok);
            EXPECT_EQ(checked.err, "");
            EXPECT_EQ(checked.status, 0);

            // One changed byte in one file shows up as exactly that file failing.
            const std::string victim = "new\nline";
            std::string original = read_file(victim);
            std::string changed = original;
            changed[original.size() / 2] ^= 1;
            write_file(victim, changed);
            std::string expected;
            for (const auto &name : names)
                expected += reported(name) + (name == victim ? ": FAILED\n" : ": OK\n");
            checked = run_gravik({"-c", "sums"}, dir, stdin_bytes);
            EXPECT_EQ(checked.out, expected);
            EXPECT_EQ(checked.err, "gravik: WARNING: 1 computed checksum did NOT match\n");
            EXPECT_EQ(checked.status, 1);
            write_file(victim, original);
        }
    }
}

}  // namespace
