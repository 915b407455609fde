// SPDX-License-Identifier: MIT
// Assertions of the fuzz targets. A failed one aborts, which libFuzzer
// records as a crash together with its input, and which fails a replay run.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_fail(const char *condition, const char *file, int line)
{
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    abort();
}

// A macro only so that the report can show the condition's text.
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzz_fail(#condition, __FILE__, __LINE__))
