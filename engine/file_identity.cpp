// SPDX-License-Identifier: MIT
#include "engine/file_identity.h"

#include <unistd.h>

file_identity identity_of(const struct stat &file)
{
    return {file.st_dev, file.st_ino};
}

bool is_own_file(const struct stat &file, const own_files &own)
{
    for (unsigned i = 0; i < own.count; i++)
        if (own.files[i].device == file.st_dev && own.files[i].inode == file.st_ino)
            return true;
    return false;
}

standard_files find_standard_files()
{
    standard_files standard{};
    struct stat file;
    if (fstat(STDIN_FILENO, &file) == 0) {
        standard.input_open = true;
        standard.input = identity_of(file);
    }
    for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; fd++)
        if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
            standard.outputs.files[standard.outputs.count++] = identity_of(file);
    return standard;
}

bool is_standard_input(const struct stat &file, const standard_files &standard)
{
    return standard.input_open && standard.input.device == file.st_dev &&
           standard.input.inode == file.st_ino;
}

input_role role_of_descriptor(int fd, const standard_files &standard)
{
    struct stat file;
    if (fstat(fd, &file) != 0)
        return input_role::other;
    if (S_ISREG(file.st_mode) && is_own_file(file, standard.outputs))
        return input_role::output;
    return is_standard_input(file, standard) ? input_role::standard_input : input_role::other;
}
