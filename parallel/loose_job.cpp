// SPDX-License-Identifier: MIT
#include "parallel/loose_job.h"

#include <cstring>

// Copies the whole record first, so on false the copy's name still points to the job's.
bool copy_job_to_open_loose(const file_job &job, file_job *copy, char *name)
{
    *copy = job;
    if (job.listed.directory != nullptr)
        return false;
    size_t size = strlen(job.name) + 1;
    // The size counts the NUL: 1023 bytes of name fit, 1024 do not.
    if (size > loose_name_bytes)
        return false;
    memcpy(name, job.name, size);
    copy->name = name;
    return true;
}
