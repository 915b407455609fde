// SPDX-License-Identifier: MIT
// The operand loop and the end of the run.
#pragma once

#include "driver/options.h"

// Hashes or checks every operand in order: those given ("-" when there is
// none), or the names read from the --files0-from file. Closes standard
// input if it was read, and returns the exit status.
int run_operands(const run_options &options, int count, char *const *operands);
