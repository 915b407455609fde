// SPDX-License-Identifier: MIT
// Allocation that never returns null.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "lib/xalloc.h"
#include "support/sanitizer.h"

#ifdef GRAVIK_ASAN_BUILD
// A failed allocation must come back as null, as from the C library,
// instead of stopping the sanitized test.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

TEST(alloc_or_die, returns_a_usable_block)
{
    auto *p = static_cast<char *>(alloc_or_die(64));
    ASSERT_NE(p, nullptr);
    memset(p, 'x', 64);
    free(p);
}

TEST(alloc_or_die_DeathTest, exhaustion_ends_the_process_with_status_1)
{
    volatile size_t huge = SIZE_MAX;
    EXPECT_EXIT(alloc_or_die(huge), testing::ExitedWithCode(1), ": memory exhausted\n$");
}

}  // namespace
