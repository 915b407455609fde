// SPDX-License-Identifier: MIT
// A watchdog over each test of the programs of threaded paths (the ctest
// label "threads"): a lost wake-up or a join that never returns fails the
// test in seconds, saying which test hung and what every thread waits in,
// instead of running into ctest's timeout.
//
// A test stalls when for twenty seconds neither it nor any program it runs
// takes processor time: every thread asleep, waiting for what will not
// come. Only a stall counts, not the time a test takes, since on one
// processor shared with other tests a test runs many times as long; a test
// that is busy all the same (a thread spinning for ever) is stopped after
// ten minutes. A run of the built program that hangs is caught first, by
// run_program, which fails the test and lets it go on; the watchdog ends
// the process, having killed what the test started.
#pragma once

#include <gtest/gtest.h>

// The listener that watches each test, for the test program's main.
testing::TestEventListener *new_test_watchdog();
