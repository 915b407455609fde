// SPDX-License-Identifier: MIT
// How many threads hash files at once (-j), and what they leave alone.
#pragma once

#include "engine/hash_window.h"

inline constexpr unsigned max_jobs = 1024;

// The threads for `jobs` at once (0: one per processor available), the
// thread that prints included: none beside it for one job, on one
// processor, or when a standard descriptor is closed. Fewer start when the
// processors, descriptors or address space would run short.
window_workers plan_file_workers(unsigned jobs);
