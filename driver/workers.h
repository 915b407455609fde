// SPDX-License-Identifier: MIT
// How many threads hash files at once (-j), and what they leave alone.
#pragma once

#include "engine/hash_window.h"

inline constexpr unsigned max_jobs = 1024;

// The threads for `jobs` at once (0: one per processor available), the
// thread that prints included. None beside it for one job, when a standard
// descriptor is closed, or when descriptors or the address space would run
// short; fewer when they would run short for all.
window_workers plan_file_workers(unsigned jobs);
