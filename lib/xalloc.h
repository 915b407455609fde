// SPDX-License-Identifier: MIT
// Allocation that never returns null.
#pragma once

#include <cstddef>

// Reports "memory exhausted" and ends the process.
[[noreturn]] void memory_exhausted();

void *alloc_or_die(size_t n);
