// SPDX-License-Identifier: MIT
// The option rules on the built binary: the messages, their order and the
// exit status.
#include <gtest/gtest.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/vectors.h"

namespace {

// Ends the refusals of option combinations, unknown or ambiguous options and missing arguments. A
// value that -l or -j cannot take is refused without it, so those cases leave it off.
const std::string hint = "Try 'gravik --help' for more information.\n";

// A refused command line prints nothing on standard output and exits 1.
cli_case refused(std::vector<std::string> args, std::string err)
{
    // The fields are the arguments, standard output, standard error and exit status. Both
    // parameters are taken by value so that they can be moved into the case.
    return {std::move(args), "", std::move(err), 1};
}

// Many of these command lines break more than one rule, and the single message expected shows
// which rule is tested first. For example, --tag -t -c -z also breaks the rule against --zero with
// -c, but the clash of --tag and --text is reported.
TEST(option_rules, combinations_are_refused_in_rule_order)
{
    // Among --status, --warn and --quiet without -c, the last one given is named: --quiet --status
    // complains of --status, while --status --quiet --strict complains of --quiet. --strict is
    // reported only when none of these comes before it in the rules.
    expect_runs({
        refused({"--tag", "-t"}, "gravik: --tag does not support --text mode\n" + hint),
        refused({"--tag", "-t", "-c", "-z"}, "gravik: --tag does not support --text mode\n" + hint),
        refused({"-c", "-z", "--tag"}, "gravik: the --zero option is not supported when verifying checksums\n" + hint),
        refused({"-c", "--tag", "-b"}, "gravik: the --tag option is meaningless when verifying checksums\n" + hint),
        refused({"-c", "-b"}, "gravik: the --binary and --text options are meaningless when verifying checksums\n" + hint),
        refused({"-c", "-t"}, "gravik: the --binary and --text options are meaningless when verifying checksums\n" + hint),
        refused({"--ignore-missing", "--status"}, "gravik: the --ignore-missing option is meaningful only when verifying checksums\n" + hint),
        refused({"--quiet", "--status"}, "gravik: the --status option is meaningful only when verifying checksums\n" + hint),
        refused({"--status", "-w"}, "gravik: the --warn option is meaningful only when verifying checksums\n" + hint),
        refused({"--status", "--quiet", "--strict"}, "gravik: the --quiet option is meaningful only when verifying checksums\n" + hint),
        refused({"--strict"}, "gravik: the --strict option is meaningful only when verifying checksums\n" + hint),
        // Then -r in check mode, then operands beside a file of names.
        refused({"-r", "--strict"}, "gravik: the --strict option is meaningful only when verifying checksums\n" + hint),
        refused({"-c", "-r", "--tag"}, "gravik: the --tag option is meaningless when verifying checksums\n" + hint),
        refused({"-c", "-r"}, "gravik: the --recursive option is meaningless when verifying checksums\n" + hint),
        refused({"-c", "--recursive", "--files0-from=names", "sums"}, "gravik: the --recursive option is meaningless when verifying checksums\n" + hint),
        refused({"--files0-from=names", "a"}, "gravik: file operands cannot be combined with --files0-from\n" + hint),
        refused({"a", "--files0-from", "names", "-c"}, "gravik: file operands cannot be combined with --files0-from\n" + hint),
        refused({"--files0-from=-", "--", "-"}, "gravik: file operands cannot be combined with --files0-from\n" + hint),
    });
}

// Text that is no number gets one line, a number out of the rules gets a second line saying why,
// and a number too large to represent gets the system's error text on the same line.
TEST(option_rules, length_is_refused_with_its_messages)
{
    const std::string not_multiple = "gravik: length is not a multiple of 8\n";
    // 520, 1024 and 4294967296 are all multiples of 8, so only the maximum can refuse them. The
    // last is 2 to the power 32: cut to 32 bits it would become 0, which is a valid length.
    const std::string too_long = "gravik: maximum digest length for 'BLAKE2b' is 512 bits\n";
    expect_runs({
        refused({"-l", "12"}, "gravik: invalid length: '12'\n" + not_multiple),
        // Refused while later options are unread, so --help is never reached.
        refused({"-l", "12", "--help"}, "gravik: invalid length: '12'\n" + not_multiple),
        refused({"-l", "256", "-l", "4"}, "gravik: invalid length: '4'\n" + not_multiple),
        refused({"-l", "520"}, "gravik: invalid length: '520'\n" + too_long),
        refused({"-l", "4294967296"}, "gravik: invalid length: '4294967296'\n" + too_long),
        refused({"-l", "256", "-l", "1024"}, "gravik: invalid length: '1024'\n" + too_long),
        refused({"-l", "abc"}, "gravik: invalid length: 'abc'\n"),
        refused({"-l", ""}, "gravik: invalid length: ''\n"),
        refused({"-l", "-8"}, "gravik: invalid length: '-8'\n"),
        refused({"-l", "8k"}, "gravik: invalid length: '8k'\n"),
        refused({"-l", "99999999999999999999"},
                "gravik: invalid length: '99999999999999999999': Value too large for defined data type\n"),
    });
}

// A negative number is refused as no number at all, without the range line. One too large to
// represent does get the range line, unlike the same digits given to -l. --jo is an unambiguous
// abbreviation of --jobs.
TEST(option_rules, jobs_are_refused_with_their_messages)
{
    const std::string range = "gravik: the number of jobs must be from 0 to 1024\n";
    expect_runs({
        refused({"-j", "x"}, "gravik: invalid number of jobs: 'x'\n"),
        refused({"--jobs=-1"}, "gravik: invalid number of jobs: '-1'\n"),
        refused({"-j", "4k"}, "gravik: invalid number of jobs: '4k'\n"),
        refused({"-j", "2", "-j", "1025"}, "gravik: invalid number of jobs: '1025'\n" + range),
        refused({"--jo", "1073741824"}, "gravik: invalid number of jobs: '1073741824'\n" + range),
        refused({"-j", "99999999999999999999"},
                "gravik: invalid number of jobs: '99999999999999999999'\n" + range),
        refused({"-j"}, "gravik: option requires an argument -- 'j'\n" + hint),
    });
}

// The maximum is applied to the last length only, so 1024 followed by 256 is accepted. The
// multiple-of-8 rule differs: it refuses 12 as soon as that option is read.
TEST(option_rules, last_length_counts_and_zero_means_512)
{
    // Digest sizes here are in bytes: 32 for 256 bits, and 64 for the 512 bits that -l 0 selects.
    // At that full length the --tag line carries no length after the algorithm's name.
    std::string empty_256 = vector_digest(32, 0);
    EXPECT_EQ(run_gravik({"-l", "1024", "-l", "256"}).out, empty_256 + "  -\n");
    EXPECT_EQ(run_gravik({"-l", "0", "--tag"}).out, "BLAKE2b (-) = " + vector_digest(64, 0) + "\n");
}

// The first complaint ends the run, so --version after --bogus prints nothing. --st is a prefix of
// both --status and --strict, hence ambiguous.
TEST(option_rules, getopt_complaints_are_followed_by_the_hint)
{
    expect_runs({
        refused({"--bogus", "--version"}, "gravik: unrecognized option '--bogus'\n" + hint),
        refused({"-x"}, "gravik: invalid option -- 'x'\n" + hint),
        refused({"-l"}, "gravik: option requires an argument -- 'l'\n" + hint),
        refused({"--st", "-c"}, "gravik: option '--st' is ambiguous; possibilities: '--status' '--strict'\n" + hint),
    });
}

TEST(option_rules, help_and_version_end_the_run_where_they_stand)
{
    // The combination rules apply only after the last option.
    program_result help = run_gravik({"--status", "--help", "--bogus"});
    // A search by rfind from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the help free to change.
    EXPECT_EQ(help.out.rfind("Usage: gravik [OPTION]... [FILE]...\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);

    program_result version = run_gravik({"--version", "--bogus"});
    // The prefix stops before whatever follows the name, so the test does not depend on it.
    EXPECT_EQ(version.out.rfind("gravik (Ferrow toolkin) ", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
}

TEST(option_rules, last_reporting_level_wins_in_check_mode)
{
    // --quiet then --status behaves as --status: nothing is printed at all.
    program_result r = run_gravik({"-c", "--quiet", "--status", "-"}, "", "no checksum here\n");
    // The failure is still reported, through the exit status alone.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
