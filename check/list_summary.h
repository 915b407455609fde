// SPDX-License-Identifier: MIT
// The counts a checksum list leaves behind, and the warnings that close its
// output.
#pragma once

#include <cstdint>

struct list_counts {
    uint64_t improper = 0;       // lines that are no checksum line
    uint64_t read_failures = 0;  // listed files that could not be opened or read
    uint64_t mismatches = 0;     // computed checksums that differ from the list
    uint64_t matched = 0;        // listed files whose checksum matched
    bool some_accepted = false;  // at least one checksum line was seen
};

// Writes the list-level diagnostics and the summary warnings for a list that
// was read and closed cleanly; true when the list passed.
bool report_list_counts(const list_counts &counts, const char *display_name);
