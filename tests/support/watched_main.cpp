// SPDX-License-Identifier: MIT
// The main of the test programs of threaded paths: GoogleTest's, with a
// watchdog over each test.
#include <gtest/gtest.h>

#include "support/watchdog.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new_test_watchdog());
    return RUN_ALL_TESTS();
}
