// The counts a checksum list leaves behind, and the warnings that close its
// output.
#pragma once

#include <cstdint>

struct list_counts {
    uint64_t improper = 0;       // lines that are no checksum line
    uint64_t read_failures = 0;  // listed files that could not be opened or read
    uint64_t mismatches = 0;     // computed checksums that differ from the list
    bool some_accepted = false;  // at least one checksum line was seen
    bool some_matched = false;   // at least one listed file matched
};

// The number dcngettext chooses the plural form by: the count itself when
// it fits, else a number of at least a million with the same six last digits.
unsigned long plural_selector(uint64_t count);

// Writes the list-level diagnostics and the summary warnings for a list that
// was read and closed cleanly; true when the list passed.
bool report_list_counts(const list_counts &counts, const char *display_name);
