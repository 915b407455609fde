// SPDX-License-Identifier: MIT
// Whether the program can start worker threads here, for the tests that
// are about them: with -j on an affinity mask of one processor, it starts
// none.
#pragma once

#include "parallel/processors.h"

inline bool workers_possible()
{
    return processors_allowed() >= 2;
}

// What such a test says when it skips.
inline constexpr const char *no_workers_here =
    "one processor in the affinity mask, where -j starts no thread";
