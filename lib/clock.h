// SPDX-License-Identifier: MIT
// The C library's monotonic clock (the program needs no library but the C
// library), read through the vDSO in some tens of nanoseconds.
#pragma once

#include <cstdint>
#include <time.h>

inline uint64_t clock_now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000 + uint64_t(t.tv_nsec);
}
