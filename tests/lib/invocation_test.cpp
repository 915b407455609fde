// SPDX-License-Identifier: MIT
// The invocation name: how argv[0] becomes the prefix of every diagnostic.
#include <gtest/gtest.h>

#include <cerrno>

#include "driver/globals.h"
#include "lib/invocation.h"
#include "support/run_program.h"

namespace {

TEST(invocation_name, argv0_gives_the_diagnostic_prefix)
{
    // A directory is dropped only where the path up to the last slash ends in "/.libs/", leading
    // slash included, so ".libs/lt-gravik" and "/build/libs/lt-gravik" stay whole. After that a
    // leading "lt-" goes too, which leaves nothing of "/build/.libs/lt-".
    struct {
        std::string argv0, prefix;
    } cases[] = {
        {"/build/src/.libs/lt-gravik", "gravik"},
        {"/build/src/.libs/gravik", "gravik"},
        {"/.libs/lt-gravik", "gravik"},
        {".libs/lt-gravik", ".libs/lt-gravik"},
        {"/build/libs/lt-gravik", "/build/libs/lt-gravik"},
        {"./gravik", "./gravik"},
        {"/usr/bin/gravik", "/usr/bin/gravik"},
        {"gravik", "gravik"},
        {"/build/.libs/lt-", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv0);
        program_run run;
        // The bad length makes the run fail with one known message, so all that varies between
        // cases is the prefix.
        run.argv = {c.argv0, "-l", "abc"};
        program_result r = run_program(run);
        EXPECT_EQ(r.err, c.prefix + ": invalid length: 'abc'\n");
        EXPECT_EQ(r.status, 1);
    }
}

// In-process, to see the short name, which no message of the program shows.
class set_invocation_name_test : public testing::Test {
protected:
    // Both names are globals of the C library, shared by the whole process; the pointers are kept
    // so that TearDown can put them back for later tests.
    void SetUp() override
    {
        saved_name = program_invocation_name;
        saved_short = program_invocation_short_name;
    }
    void TearDown() override
    {
        program_invocation_name = saved_name;
        program_invocation_short_name = saved_short;
        reset_globals();
    }
    char *saved_name = nullptr;
    char *saved_short = nullptr;
};

TEST_F(set_invocation_name_test, a_wrapper_prefix_also_sets_the_short_name)
{
    // The short name changes only where "lt-" was cut off: "/build/src/.libs/x" loses its
    // directory but leaves the short name alone.
    struct {
        const char *argv0;
        std::string name;
        bool sets_short;
    } cases[] = {
        {"/build/src/.libs/lt-x", "x", true},
        {"/build/src/.libs/x", "x", false},
        {"/build/src/.libs/lt-", "", true},
        {".libs/lt-x", ".libs/lt-x", false},
        {"./x", "./x", false},
        {"x", "x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv0);
        // Without this the first case's "x" would still stand in the second, which expects the
        // saved name.
        program_invocation_short_name = saved_short;
        set_invocation_name(c.argv0);
        EXPECT_EQ(invocation_name, c.name);
        EXPECT_EQ(program_invocation_name, c.name);
        EXPECT_EQ(program_invocation_short_name, c.sets_short ? c.name : std::string(saved_short));
    }
}

TEST(set_invocation_name_DeathTest, a_null_argv0_aborts_with_a_fixed_message)
{
    // The abort happens in a child process, so the test program lives on to check the signal and
    // the message.
    EXPECT_EXIT(set_invocation_name(nullptr), testing::KilledBySignal(SIGABRT),
                "^A NULL argv\\[0\\] was passed through an exec system call\\.\n$");
}

}  // namespace
