// SPDX-License-Identifier: MIT
#include "engine/x86_features.h"

#include <cpuid.h>

#include <cstdint>

namespace {

struct cpuid_words {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// All zero when the processor has no such leaf.
cpuid_words cpuid(unsigned leaf, unsigned subleaf)
{
    cpuid_words w;
    if (__get_cpuid_count(leaf, subleaf, &w.eax, &w.ebx, &w.ecx, &w.edx) == 0)
        return cpuid_words{};
    return w;
}

// XCR0: the register state components the operating system saves. Zero when
// it does not use XSAVE, where XGETBV itself would fault.
uint64_t saved_register_state()
{
    if ((cpuid(1, 0).ecx & bit_OSXSAVE) == 0)
        return 0;
    uint32_t low, high;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t{high} << 32 | low;
}

// XCR0 bits: SSE and AVX state (xmm and the upper halves of ymm); then the
// mask registers, the upper halves of zmm0-15, and zmm16-31.
constexpr uint64_t ymm_state = 0x06;
constexpr uint64_t zmm_state = 0xe0;

bool all_of(uint64_t bits, uint64_t wanted)
{
    return (bits & wanted) == wanted;
}

}  // namespace

bool x86_runs_avx2()
{
    return all_of(cpuid(1, 0).ecx, bit_AVX) && all_of(cpuid(7, 0).ebx, bit_AVX2) &&
           all_of(saved_register_state(), ymm_state);
}

bool x86_runs_avx512()
{
    return all_of(cpuid(7, 0).ebx, bit_AVX512F | bit_AVX512VL) &&
           all_of(saved_register_state(), ymm_state | zmm_state);
}
