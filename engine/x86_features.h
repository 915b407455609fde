// SPDX-License-Identifier: MIT
// Whether an x86-64 processor can run a vector compression: the processor
// must have the instructions (CPUID) and the operating system must save the
// registers they use across a context switch (XGETBV). Emulators such as
// valgrind report their own, smaller set of both.
#pragma once

bool x86_runs_avx2();

// AVX-512 F and VL, with the mask and 512-bit register state saved.
bool x86_runs_avx512();
