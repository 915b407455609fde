// SPDX-License-Identifier: MIT
// Temporary: the multi-message variant, until the variant table holds it.
#include "engine/file_lanes.h"

lanes_variant hash_lanes_variant()
{
#ifdef GRAVIK_COMPRESS_AVX512_LANES
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        return {8, hash_compress_lanes_avx512};
#endif
#ifdef GRAVIK_COMPRESS_AVX2_LANES
    if (__builtin_cpu_supports("avx2"))
        return {4, hash_compress_lanes_avx2};
#endif
    return {0, nullptr};
}
