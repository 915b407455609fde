// SPDX-License-Identifier: MIT
// Whether this build runs under AddressSanitizer, for the tests and fuzz
// targets whose checks or limits its runtime would disturb.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define GRAVIK_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRAVIK_ASAN_BUILD 1
#endif
#endif

#ifdef GRAVIK_ASAN_BUILD
inline constexpr bool asan_build = true;
#else
inline constexpr bool asan_build = false;
#endif
