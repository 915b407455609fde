// SPDX-License-Identifier: MIT
#include "engine/file_identity.h"

#include <unistd.h>

// Tells files apart by device and inode: one pass over descriptors 0 to 2 records the standard
// files, and the later checks compare a file's stat against that record.
file_identity identity_of(const struct stat &file)
{
    return {file.st_dev, file.st_ino};
}

bool in_file_set(const struct stat &file, const file_set &set)
{
    for (unsigned i = 0; i < set.count; i++)
        if (set.files[i].device == file.st_dev && set.files[i].inode == file.st_ino)
            return true;
    return false;
}

standard_files find_standard_files()
{
    // Zeroed counts matter: each serves as the next free index below.
    standard_files standard{};
    standard.all_open = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        struct stat file;
        if (fstat(fd, &file) != 0) {
            standard.all_open = false;
            continue;
        }
        if (fd == STDIN_FILENO) {
            standard.input_open = true;
            standard.input = identity_of(file);
        }
        if (!S_ISREG(file.st_mode))
            continue;
        // With output and error both sent to one log, it is entered twice; a lookup stops at the
        // first match.
        standard.regular.files[standard.regular.count++] = identity_of(file);
        if (fd != STDIN_FILENO)
            standard.outputs.files[standard.outputs.count++] = identity_of(file);
    }
    return standard;
}

bool is_standard_input(const struct stat &file, const standard_files &standard)
{
    // When standard input is closed, its identity is just zeros, so input_open is tested first.
    return standard.input_open && standard.input.device == file.st_dev &&
           standard.input.inode == file.st_ino;
}

input_role role_of_descriptor(int fd, const standard_files &standard)
{
    struct stat file;
    if (fstat(fd, &file) != 0)
        return input_role::other;
    // A terminal shared by input and output is not regular, so it counts as standard input.
    if (S_ISREG(file.st_mode) && in_file_set(file, standard.outputs))
        return input_role::output;
    return is_standard_input(file, standard) ? input_role::standard_input : input_role::other;
}
