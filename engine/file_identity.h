// SPDX-License-Identifier: MIT
// Files as the system tells them apart, whatever name they are opened by:
// the run's own standard files among them.
#pragma once

#include <cstdint>
#include <sys/stat.h>

// A file's device and inode.
struct file_identity {
    uint64_t device;
    uint64_t inode;
};

file_identity identity_of(const struct stat &file);

// A few files, by identity: at most the three of standard input, output
// and error.
struct file_set {
    file_identity files[3];
    unsigned count;
};

bool in_file_set(const struct stat &file, const file_set &set);

// The run's standard input, output and error, looked at once when the run
// starts. Standard input, whatever it is (a pipe, a terminal, a file), is
// never to be read as a name or line that names it while it holds the
// names or the list. No list or file of names may be one of the regular
// files behind standard output and error: the run would read back what it
// writes. And the regular files among all three are left to their turn by
// workers: hashed ahead, one could be read before this process has written
// to it what comes before its turn, or take input meant for an earlier "-".
struct standard_files {
    bool all_open;        // none of the three descriptors is closed
    bool input_open;
    file_identity input;
    file_set outputs;     // the regular files behind standard output and error
    file_set regular;     // the regular files among all three
};

standard_files find_standard_files();

// Whether the open file is standard input, by identity.
bool is_standard_input(const struct stat &file, const standard_files &standard);

// What a file about to be read as a list or as names is to the run: one of
// its outputs (which comes first, should standard input be one too),
// standard input, or another file. A descriptor that cannot be looked at is
// taken for another file.
enum class input_role { other, standard_input, output };
input_role role_of_descriptor(int fd, const standard_files &standard);
