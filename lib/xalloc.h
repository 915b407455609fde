// SPDX-License-Identifier: MIT
// Allocation that never returns null.
#pragma once

#include <cstddef>

// Reports "memory exhausted" and ends the process.
[[noreturn]] void memory_exhausted();

void *alloc_or_die(size_t n);

// Makes the array `p` of *capacity elements of `size` bytes hold at least
// `needed` (1 or more), at least doubling it, and returns it (moved, perhaps); the
// contents up to the old capacity are kept. Null when the memory cannot be
// had, with `p` and *capacity as they were; it touches no global state, so
// worker threads may use it.
void *grow_array(void *p, size_t *capacity, size_t needed, size_t size);

// grow_array that reports exhaustion and ends the process instead.
void *grow_or_die(void *p, size_t *capacity, size_t needed, size_t size);
