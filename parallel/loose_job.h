// SPDX-License-Identifier: MIT
// What a worker copies of a job to open its file while it holds the job
// loose (parallel/job_queue.h): the thread that prints may then take the
// job back and give its slot to a later file, so the open must not read
// the slot.
#pragma once

#include <cstddef>

#include "engine/hash_file.h"

// Room for a copy of a name. A longer one is opened from the slot, with
// the job pinned.
inline constexpr size_t loose_name_bytes = 1024;

// Copies the job into *copy. True when the copy opens its file without the
// slot: a named file, its name copied into `name` (loose_name_bytes).
// False for a listed file, opened through its directory, which only its
// slot keeps open, and for a name that does not fit.
bool copy_job_to_open_loose(const file_job &job, file_job *copy, char *name);
