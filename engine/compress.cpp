// SPDX-License-Identifier: MIT
#include "engine/compress.h"

#include <atomic>

namespace {

using compress_function = void (*)(hash_state *, const uint8_t *);

// The variant's function, or null when it was not built in or this machine
// cannot run it.
compress_function runnable(hash_variant variant)
{
    switch (variant) {
    case hash_variant::portable:
        return hash_compress_portable;
    case hash_variant::avx2:
#ifdef GRAVIK_COMPRESS_AVX2
        // Also false when the operating system does not save the 256-bit registers.
        if (__builtin_cpu_supports("avx2"))
            return hash_compress_avx2;
#endif
        return nullptr;
    }
    return nullptr;
}

void compress_at_first_use(hash_state *state, const uint8_t *block);

// Replaced by the chosen variant on the first compression, so the processor
// is examined once and every later call goes straight to the variant. Worker
// threads may make their first compressions at the same time; they store the
// same function, and a relaxed atomic load costs what a plain one does.
std::atomic<compress_function> chosen = compress_at_first_use;

compress_function current()
{
    return chosen.load(std::memory_order_relaxed);
}

void compress_at_first_use(hash_state *state, const uint8_t *block)
{
    compress_function best = runnable(hash_best_variant());
    chosen.store(best, std::memory_order_relaxed);
    best(state, block);
}

}  // namespace

hash_variant hash_best_variant()
{
    return runnable(hash_variant::avx2) != nullptr ? hash_variant::avx2 : hash_variant::portable;
}

bool hash_force_variant(hash_variant variant)
{
    compress_function function = runnable(variant);
    if (function == nullptr)
        return false;
    chosen.store(function, std::memory_order_relaxed);
    return true;
}

std::optional<hash_variant> hash_variant_in_use()
{
    for (hash_variant variant : {hash_variant::portable, hash_variant::avx2})
        if (current() == runnable(variant))
            return variant;
    return std::nullopt;
}

void hash_compress(hash_state *state, const uint8_t *block)
{
    current()(state, block);
}
