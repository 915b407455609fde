// SPDX-License-Identifier: MIT
// Verifying one checksum list.
#pragma once

struct hash_window;

// Verifies every file the list names ("-" is standard input), hashing them
// through the window, and writes the reports, diagnostics and summary
// warnings; true when the list passed. The window is empty again on return.
bool check_list(const char *list_name, hash_window *window);
