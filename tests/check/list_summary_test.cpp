// SPDX-License-Identifier: MIT
// Summary warnings in process, for counts no real list reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "check/list_summary.h"
#include "driver/globals.h"

namespace {

std::string summary_of(const list_counts &counts, bool *passed)
{
    testing::internal::CaptureStderr();
    *passed = report_list_counts(counts, "sums");
    std::string err = testing::internal::GetCapturedStderr();
    // Drop the program-name prefix of every diagnostic.
    std::string stripped;
    for (size_t start = 0; start < err.size();) {
        size_t end = err.find('\n', start);
        std::string line = err.substr(start, end - start);
        stripped += line.substr(line.find(": ") + 2) + "\n";
        start = end + 1;
    }
    return stripped;
}

TEST(list_summary, large_counts_print_in_full_and_take_the_plural)
{
    struct {
        uint64_t improper, read_failures, mismatches;
        std::string warnings;
        bool passes;  // improper lines alone fail a list only under --strict
    } cases[] = {
        {(uint64_t{1} << 32) + 1, UINT64_MAX, 1,  // 1 if cut to 32 bits
         "WARNING: 4294967297 lines are improperly formatted\n"
         "WARNING: 18446744073709551615 listed files could not be read\n"
         "WARNING: 1 computed checksum did NOT match\n", false},
        // Taken as it is: only counts beyond the selector are reduced.
        {1000001, 0, 0, "WARNING: 1000001 lines are improperly formatted\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.improper);
        reset_globals();
        list_counts counts;
        counts.some_accepted = true;
        counts.matched = 1;
        counts.improper = c.improper;
        counts.read_failures = c.read_failures;
        counts.mismatches = c.mismatches;
        bool passed = false;
        EXPECT_EQ(summary_of(counts, &passed), c.warnings);
        EXPECT_EQ(passed, c.passes);
    }
}

}  // namespace
