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

// The regular files behind this process's standard input, output and error.
// Hashed ahead of its turn, such a file could be read before this process
// has written to it what comes before its turn, or could take input meant
// for an earlier "-".
struct own_files {
    file_identity files[3];
    unsigned count;
};

bool is_own_file(const struct stat &file, const own_files &own);

// Standard input, whatever it is (a pipe, a terminal, a file), and the
// regular files behind standard output and error, which no list or file of
// names may be: the run would read back what it writes.
struct standard_files {
    bool input_open;
    file_identity input;
    own_files outputs;
};

// Looked at once, when the run starts.
standard_files find_standard_files();

// Whether the open file is standard input, by identity.
bool is_standard_input(const struct stat &file, const standard_files &standard);

// What a file about to be read as a list or as names is to the run: one of
// its outputs (which comes first, should standard input be one too),
// standard input, or another file. A descriptor that cannot be looked at is
// taken for another file.
enum class input_role { other, standard_input, output };
input_role role_of_descriptor(int fd, const standard_files &standard);
