// SPDX-License-Identifier: MIT
// Whether this build runs under a sanitizer, for the tests and fuzz
// targets whose checks, limits or running time its runtime would disturb.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define GRAVIK_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRAVIK_ASAN_BUILD 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define GRAVIK_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GRAVIK_TSAN_BUILD 1
#endif
#endif

#ifdef GRAVIK_ASAN_BUILD
inline constexpr bool asan_build = true;
#else
inline constexpr bool asan_build = false;
#endif

#ifdef GRAVIK_TSAN_BUILD
inline constexpr bool tsan_build = true;
#else
inline constexpr bool tsan_build = false;
#endif

// The address sanitizer comes with the undefined-behaviour one here.
inline constexpr bool sanitized_build = asan_build || tsan_build;
