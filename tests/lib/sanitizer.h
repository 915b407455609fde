// Whether this test build runs under AddressSanitizer.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define GRAVIK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRAVIK_TEST_ASAN 1
#endif
#endif
