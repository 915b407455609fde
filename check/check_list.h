// SPDX-License-Identifier: MIT
// Verifying one checksum list.
#pragma once

// Verifies every file the list names ("-" is standard input) and writes the
// reports, diagnostics and summary warnings; true when the list passed.
bool check_list(const char *list_name);
