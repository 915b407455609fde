// SPDX-License-Identifier: MIT
#include "engine/compress.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/compress_lanes.h"
#include "lib/clock.h"

#if defined(GRAVIK_COMPRESS_AVX2) || defined(GRAVIK_COMPRESS_AVX512) || \
    defined(GRAVIK_COMPRESS_AVX2_LANES) || defined(GRAVIK_COMPRESS_AVX512_LANES)
// The C library's header spells its truth values the C way, which some
// compilers reject in strict C++.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif

namespace {

using compress_function = decltype(compress_variant::compress);

bool runs_everywhere()
{
    return true;
}

// A feature is active when the processor has it (CPUID, as the C library
// read it at start-up, at no cost now: under a hypervisor every CPUID is a
// trap of microseconds) and the operating system saves the registers it uses
// (XGETBV). Emulators such as valgrind report their own, smaller set, and
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 turns one off.
#if defined(GRAVIK_COMPRESS_AVX2) || defined(GRAVIK_COMPRESS_AVX2_LANES)
bool avx2_runs_here()
{
    return CPU_FEATURE_ACTIVE(AVX2);
}
#endif

#if defined(GRAVIK_COMPRESS_AVX512) || defined(GRAVIK_COMPRESS_AVX512_LANES)
bool avx512_runs_here()
{
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512VL);
}
#endif

// Adding a variant: its file, its row here, its value in hash_variant and
// its block in engine/CMakeLists.txt, which defines the switch of its row.
constexpr compress_variant variant_table[] = {
    {hash_variant::portable, "portable", hash_compress_portable, nullptr, 1, runs_everywhere},
#ifdef GRAVIK_COMPRESS_SCALAR_X86_64
    {hash_variant::scalar_x86_64, "scalar_x86_64", hash_compress_scalar_x86_64, nullptr, 1,
     runs_everywhere},
#endif
#ifdef GRAVIK_COMPRESS_AVX2
    {hash_variant::avx2, "avx2", hash_compress_avx2, nullptr, 1, avx2_runs_here},
#endif
#ifdef GRAVIK_COMPRESS_AVX512
    {hash_variant::avx512, "avx512", hash_compress_avx512, nullptr, 1, avx512_runs_here},
#endif
#ifdef GRAVIK_COMPRESS_AVX2_LANES
    {hash_variant::avx2_lanes, "avx2_lanes", nullptr, hash_compress_lanes_avx2, 4,
     avx2_runs_here},
    {hash_variant::avx2_lanes_x2, "avx2_lanes_x2", nullptr, hash_compress_lanes_avx2_x2, 8,
     avx2_runs_here, hash_variant::avx2_lanes},
#endif
#ifdef GRAVIK_COMPRESS_AVX512_LANES
    {hash_variant::avx512_lanes, "avx512_lanes", nullptr, hash_compress_lanes_avx512, 8,
     avx512_runs_here},
    {hash_variant::avx512_lanes_x2, "avx512_lanes_x2", nullptr, hash_compress_lanes_avx512_x2, 16,
     avx512_runs_here, hash_variant::avx512_lanes},
#endif
};

constexpr bool table_follows_enum()
{
    for (size_t i = 0; i < std::size(variant_table); i++)
        if (variant_table[i].variant != static_cast<hash_variant>(i))
            return false;
    return std::size(variant_table) == static_cast<size_t>(hash_variant::count);
}
static_assert(table_follows_enum(), "one row per hash_variant, at the index of its value");

// The variant's function, or null when there is no such row, this machine
// cannot run it, or it is a row of lanes.
compress_function runnable(hash_variant variant)
{
    auto index = static_cast<size_t>(variant);
    if (index >= std::size(variant_table) || !variant_table[index].runs_here())
        return nullptr;
    return variant_table[index].compress;
}

// Every variant that can run compresses the same few blocks once untimed,
// which brings its code and the blocks into the caches, then once in each of
// a few trials, the variants in turn, so that a change of clock speed or a
// neighbour's burst of work hits them alike. A variant's time is its fastest
// trial. It takes some tens of microseconds, once per process.
constexpr size_t timing_blocks = 8;
constexpr int timing_trials = 3;

uint64_t time_once(compress_function compress, const uint8_t *blocks)
{
    hash_state scratch{};
    uint64_t start = clock_now_ns();
    compress(&scratch, blocks, timing_blocks, hash_block_bytes);
    return clock_now_ns() - start;
}

// Ties go to the earlier row, so a clock too coarse to tell keeps the
// portable variant.
hash_variant time_variants()
{
    static constexpr uint8_t blocks[timing_blocks * hash_block_bytes] = {};
    compress_function runs[std::size(variant_table)];
    uint64_t best[std::size(variant_table)];
    for (size_t i = 0; i < std::size(variant_table); i++) {
        runs[i] = runnable(variant_table[i].variant);
        best[i] = UINT64_MAX;
        if (runs[i] != nullptr)
            time_once(runs[i], blocks);
    }
    for (int trial = 0; trial < timing_trials; trial++) {
        for (size_t i = 0; i < std::size(variant_table); i++) {
            if (runs[i] != nullptr) {
                uint64_t t = time_once(runs[i], blocks);
                best[i] = t < best[i] ? t : best[i];
            }
        }
    }
    size_t fastest = 0;
    for (size_t i = 1; i < std::size(variant_table); i++)
        if (best[i] < best[fastest])
            fastest = i;
    return variant_table[fastest].variant;
}

// A row of lanes compresses the same blocks, in every lane, as many times as
// a variant of one message compresses one each; it counts per message.
uint64_t time_lanes_once(const compress_variant &row, const uint8_t *blocks)
{
    hash_lanes scratch{};
    const uint8_t *block_of[hash_lanes_max];
    for (unsigned l = 0; l < row.lanes; l++)
        block_of[l] = blocks + l % timing_blocks * hash_block_bytes;
    uint64_t start = clock_now_ns();
    for (size_t i = 0; i < timing_blocks; i++)
        row.compress_lanes(&scratch, block_of);
    return (clock_now_ns() - start) / row.lanes;
}

// The index of the fastest row of lanes, or -1 when none runs here or none
// beats the variant of one message.
int time_lanes()
{
    static constexpr uint8_t blocks[timing_blocks * hash_block_bytes] = {};
    compress_function single = runnable(hash_best_variant());
    bool runs[std::size(variant_table)];
    uint64_t best[std::size(variant_table)];
    for (size_t i = 0; i < std::size(variant_table); i++) {
        const compress_variant &row = variant_table[i];
        runs[i] = row.compress_lanes != nullptr && row.runs_here();
        best[i] = UINT64_MAX;
        if (runs[i])
            time_lanes_once(row, blocks);
    }
    uint64_t alone = UINT64_MAX;
    for (int trial = 0; trial < timing_trials; trial++) {
        alone = std::min(alone, time_once(single, blocks));
        for (size_t i = 0; i < std::size(variant_table); i++)
            if (runs[i])
                best[i] = std::min(best[i], time_lanes_once(variant_table[i], blocks));
    }
    int fastest = -1;
    for (size_t i = 0; i < std::size(variant_table); i++)
        if (runs[i] && best[i] < alone && (fastest < 0 || best[i] < best[fastest]))
            fastest = static_cast<int>(i);
    return fastest;
}

void compress_at_first_use(hash_state *state, const uint8_t *blocks, size_t count,
                           uint64_t increment);

// Replaced by the chosen variant on the first compression, so every later
// call goes straight to the variant. Worker threads may make their first
// compressions at the same time: they all store the function of the one
// choice (see hash_best_variant), and a relaxed atomic load costs what a
// plain one does.
std::atomic<compress_function> chosen = compress_at_first_use;

// The index of the choice once made, or -1 before; the lock is held while
// it is made.
std::atomic<int> made_choice = -1;

// The same for the row of lanes: -1 for none, -2 before the choice.
std::atomic<int> made_lanes_choice = -2;
pthread_mutex_t making_choice = PTHREAD_MUTEX_INITIALIZER;

compress_function current()
{
    return chosen.load(std::memory_order_relaxed);
}

void compress_at_first_use(hash_state *state, const uint8_t *blocks, size_t count,
                           uint64_t increment)
{
    compress_function best = runnable(hash_best_variant());
    chosen.store(best, std::memory_order_relaxed);
    best(state, blocks, count, increment);
}

}  // namespace

std::span<const compress_variant> compress_variants()
{
    return variant_table;
}

const compress_variant *hash_narrower_lanes(const compress_variant &row)
{
    auto index = static_cast<size_t>(row.narrower);
    return index < std::size(variant_table) ? &variant_table[index] : nullptr;
}

// The first thread to come here times the variants; one that comes while it
// does waits for its choice, asleep, so that it takes no processor from the
// timing. (A function-local static would do the same, but its guard comes
// from the C++ run-time library, which the program does not otherwise need.)
hash_variant hash_best_variant()
{
    int choice = made_choice.load(std::memory_order_acquire);
    if (choice < 0) {
        pthread_mutex_lock(&making_choice);
        choice = made_choice.load(std::memory_order_relaxed);
        if (choice < 0) {
            choice = static_cast<int>(time_variants());
            made_choice.store(choice, std::memory_order_release);
        }
        pthread_mutex_unlock(&making_choice);
    }
    return static_cast<hash_variant>(choice);
}

const compress_variant *hash_best_lanes()
{
    int choice = made_lanes_choice.load(std::memory_order_acquire);
    if (choice == -2) {
        hash_best_variant();
        pthread_mutex_lock(&making_choice);
        choice = made_lanes_choice.load(std::memory_order_relaxed);
        if (choice == -2) {
            choice = time_lanes();
            made_lanes_choice.store(choice, std::memory_order_release);
        }
        pthread_mutex_unlock(&making_choice);
    }
    return choice < 0 ? nullptr : &variant_table[choice];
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
    for (const compress_variant &row : variant_table)
        if (current() == row.compress)
            return row.variant;
    return std::nullopt;
}

void hash_compress(hash_state *state, const uint8_t *blocks, size_t count, uint64_t increment)
{
    current()(state, blocks, count, increment);
}
