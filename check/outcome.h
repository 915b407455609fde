// SPDX-License-Identifier: MIT
// What verifying one listed file comes to, and its report line.
#pragma once

#include <cstddef>

#include "check/list_summary.h"
#include "parallel/hash_window.h"

enum class file_outcome { matched, mismatched, unreadable, missing };

// The outcome once the file is hashed: its digest compared with the digest
// text of its own list line, at that line's length.
file_outcome outcome_of(const finished_entry &entry, const char *digest_hex, size_t hex_len);

// Counts the outcome and writes its report line, as far as --status and
// --quiet let it; a missing file (only under --ignore-missing) is neither.
void report_outcome(const char *name, file_outcome outcome, list_counts *counts);
