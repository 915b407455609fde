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

TEST(grow_or_die, at_least_doubles_and_keeps_the_contents)
{
    size_t capacity = 0;
    // Capacity counts items, not bytes. Starting from no block and capacity 0, doubling gives
    // nothing, so the 3 items asked for decide.
    auto *p = static_cast<int *>(grow_or_die(nullptr, &capacity, 3, sizeof(int)));
    EXPECT_EQ(capacity, 3u);
    for (int i = 0; i < 3; i++)
        p[i] = i + 10;
    // Room for 4 is wanted where there is room for 3, so doubling decides and the capacity becomes
    // 6.
    p = static_cast<int *>(grow_or_die(p, &capacity, 4, sizeof(int)));
    EXPECT_EQ(capacity, 6u);
    p = static_cast<int *>(grow_or_die(p, &capacity, 6, sizeof(int)));  // room just enough
    EXPECT_EQ(capacity, 6u);
    // Twice 6 is only 12, so here the request decides and the capacity becomes exactly 20.
    p = static_cast<int *>(grow_or_die(p, &capacity, 20, sizeof(int)));
    EXPECT_EQ(capacity, 20u);
    EXPECT_EQ(p[0] + p[1] + p[2], 33);
    free(p);
}

TEST(grow_or_die_DeathTest, a_size_beyond_memory_ends_the_process)
{
    size_t capacity = 0;
    // SIZE_MAX / 2 items of 4 bytes come to more bytes than size_t can count. Being volatile, the
    // number is not a constant the compiler can reason about.
    volatile size_t huge = SIZE_MAX / 2;
    EXPECT_EXIT(grow_or_die(nullptr, &capacity, huge, 4), testing::ExitedWithCode(1),
                ": memory exhausted\n$");
}

TEST(alloc_or_die_DeathTest, exhaustion_ends_the_process_with_status_1)
{
    volatile size_t huge = SIZE_MAX;
    EXPECT_EXIT(alloc_or_die(huge), testing::ExitedWithCode(1), ": memory exhausted\n$");
}

}  // namespace
