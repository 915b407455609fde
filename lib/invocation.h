// SPDX-License-Identifier: MIT
// Recording the name the program was invoked under.
#pragma once

// Sets invocation_name and the C library's diagnostic prefix from argv[0],
// dropping a build tree's "/.libs/" directory and its "lt-" prefix; aborts
// with a message when argv[0] is null.
void set_invocation_name(const char *argv0);
