// SPDX-License-Identifier: MIT
// Verifying one checksum list.
#pragma once

struct hash_window;
struct standard_files;

enum class list_verdict { passed, failed, standard_input };

// Verifies every file the list names ("-" is standard input), hashing them
// through the window, and writes the reports, diagnostics and summary
// warnings; passed when the list passed. The window is empty again on
// return. A list that is the run's own standard output or error is refused
// ("input file is output file"): the run would read back its own reports.
// While standard input holds the names (names_on_stdin), a list that is
// standard input by its device and inode is not read (standard_input, for
// the caller to report at its place). A line that names standard input ("-"
// or any path to it) is improperly formatted in a list that is standard
// input, and in every list while standard input holds the names.
list_verdict check_list(const char *list_name, hash_window *window,
                        const standard_files &standard, bool names_on_stdin);
