// The option rules on the built binary: the messages, their order and the
// exit status.
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

const std::string hint = "Try 'gravik --help' for more information.\n";

struct refusal {
    std::vector<std::string> args;
    std::string err;
};

void expect_refused(const refusal &c)
{
    std::string joined;
    for (const auto &a : c.args)
        joined += a + " ";
    SCOPED_TRACE(joined);
    program_result r = run_gravik(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
}

TEST(option_rules, combinations_are_refused_in_rule_order)
{
    const refusal cases[] = {
        {{"--tag", "-t"}, "gravik: --tag does not support --text mode\n" + hint},
        {{"--tag", "-t", "-c", "-z"}, "gravik: --tag does not support --text mode\n" + hint},
        {{"-c", "-z", "--tag"}, "gravik: the --zero option is not supported when verifying checksums\n" + hint},
        {{"-c", "--tag", "-b"}, "gravik: the --tag option is meaningless when verifying checksums\n" + hint},
        {{"-c", "-b"}, "gravik: the --binary and --text options are meaningless when verifying checksums\n" + hint},
        {{"-c", "-t"}, "gravik: the --binary and --text options are meaningless when verifying checksums\n" + hint},
        {{"--ignore-missing", "--status"}, "gravik: the --ignore-missing option is meaningful only when verifying checksums\n" + hint},
        {{"--quiet", "--status"}, "gravik: the --status option is meaningful only when verifying checksums\n" + hint},
        {{"--status", "-w"}, "gravik: the --warn option is meaningful only when verifying checksums\n" + hint},
        {{"--status", "--quiet", "--strict"}, "gravik: the --quiet option is meaningful only when verifying checksums\n" + hint},
        {{"--strict"}, "gravik: the --strict option is meaningful only when verifying checksums\n" + hint},
    };
    for (const auto &c : cases)
        expect_refused(c);
}

TEST(option_rules, length_is_refused_with_its_messages)
{
    const std::string not_multiple = "gravik: length is not a multiple of 8\n";
    const std::string too_long = "gravik: maximum digest length for 'BLAKE2b' is 512 bits\n";
    const refusal cases[] = {
        {{"-l", "12"}, "gravik: invalid length: '12'\n" + not_multiple},
        // Refused while later options are unread, so --help is never reached.
        {{"-l", "12", "--help"}, "gravik: invalid length: '12'\n" + not_multiple},
        {{"-l", "256", "-l", "4"}, "gravik: invalid length: '4'\n" + not_multiple},
        {{"-l", "520"}, "gravik: invalid length: '520'\n" + too_long},
        {{"-l", "4294967296"}, "gravik: invalid length: '4294967296'\n" + too_long},
        {{"-l", "256", "-l", "1024"}, "gravik: invalid length: '1024'\n" + too_long},
        {{"-l", "abc"}, "gravik: invalid length: 'abc'\n"},
        {{"-l", ""}, "gravik: invalid length: ''\n"},
        {{"-l", "-8"}, "gravik: invalid length: '-8'\n"},
        {{"-l", "8k"}, "gravik: invalid length: '8k'\n"},
        {{"-l", "99999999999999999999"},
         "gravik: invalid length: '99999999999999999999': Value too large for defined data type\n"},
    };
    for (const auto &c : cases)
        expect_refused(c);
}

TEST(option_rules, last_length_counts_and_zero_means_512)
{
    std::string empty_256 = vector_digest(32, 0);
    EXPECT_EQ(run_gravik({"-l", "1024", "-l", "256"}).out, empty_256 + "  -\n");
    EXPECT_EQ(run_gravik({"-l", "0", "--tag"}).out, "BLAKE2b (-) = " + vector_digest(64, 0) + "\n");
}

TEST(option_rules, getopt_complaints_are_followed_by_the_hint)
{
    const refusal cases[] = {
        {{"--bogus", "--version"}, "gravik: unrecognized option '--bogus'\n" + hint},
        {{"-x"}, "gravik: invalid option -- 'x'\n" + hint},
        {{"-l"}, "gravik: option requires an argument -- 'l'\n" + hint},
        {{"--st", "-c"}, "gravik: option '--st' is ambiguous; possibilities: '--status' '--strict'\n" + hint},
    };
    for (const auto &c : cases)
        expect_refused(c);
}

TEST(option_rules, help_and_version_end_the_run_where_they_stand)
{
    // The combination rules apply only after the last option.
    program_result help = run_gravik({"--status", "--help", "--bogus"});
    EXPECT_EQ(help.out.rfind("Usage: gravik [OPTION]... [FILE]...\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);

    program_result version = run_gravik({"--version", "--bogus"});
    EXPECT_EQ(version.out.rfind("gravik (Ferrow toolkin) ", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
}

TEST(option_rules, last_reporting_level_wins_in_check_mode)
{
    // --quiet then --status behaves as --status: nothing is printed at all.
    program_result r = run_gravik({"-c", "--quiet", "--status", "-"}, "", "no checksum here\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
