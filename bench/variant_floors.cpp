// SPDX-License-Identifier: MIT
// How near each compression variant comes to the fastest this processor
// allows. It measures the latency and throughput of the instructions the
// variants are made of, computes from them each variant's floor in cycles
// per byte, then times every variant on 1 MiB and prints measured / floor.
//
// Cycles come from a chain of dependent 64-bit additions, one cycle each on
// every x86-64 core; the clock is measured again before every timing, so a
// change of clock speed between them does not show as a change of cost.
//
//   variant_floors [TRIALS]      default 30; each figure is the best trial
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/compress.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr long loops = 200000;

template <class Body>
double nanoseconds_per_loop(Body body)
{
    auto start = clock_type::now();
    body();
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count() / loops;
}

#define TIMES4(x) x x x x
#define TIMES16(x) TIMES4(TIMES4(x))

// One loop of 16 dependent additions.
double cycle_ns()
{
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        best = std::min(best, nanoseconds_per_loop([] {
            uint64_t a = 1;
            for (long n = 0; n < loops; n++)
                asm volatile(TIMES16("add %0, %0\n\t") : "+r"(a));
        }) / 16);
    }
    return best;
}

// Latency: 16 dependent instructions on one register (%0, or ymm0).
// Throughput: 12 independent ones a time (the registers listed), 16 times.
#define SCALAR12(op) \
    op " %%rax\n\t" op " %%rbx\n\t" op " %%rcx\n\t" op " %%rdx\n\t" op " %%rsi\n\t" op   \
       " %%rdi\n\t" op " %%r8\n\t" op " %%r9\n\t" op " %%r10\n\t" op " %%r11\n\t" op " %%r12\n\t" op \
       " %%r13\n\t"
#define SCALAR_CLOBBERS "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13"
#define VECTOR12(op, w) \
    op " %%" w "0\n\t" op " %%" w "1\n\t" op " %%" w "2\n\t" op " %%" w "3\n\t" op " %%" w   \
       "4\n\t" op " %%" w "5\n\t" op " %%" w "6\n\t" op " %%" w "7\n\t" op " %%" w "8\n\t" op  \
       " %%" w "9\n\t" op " %%" w "10\n\t" op " %%" w "11\n\t"
#define VECTOR_CLOBBERS \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11"

struct timing {
    const char *name;
    double latency;     // cycles
    double throughput;  // instructions per cycle
};

// Each instruction's text names its destination last; "%0" is the chained
// register of the latency loop, and for the throughput loop the macros
// above append each register in turn. An instruction with a source other
// than its destination takes the same register for both.
#define SCALAR_TIMING(label, text_lat, text_tp)                                              \
    timing{label,                                                                            \
           nanoseconds_per_loop([] {                                                         \
               uint64_t a = 1;                                                               \
               for (long n = 0; n < loops; n++)                                              \
                   asm volatile(TIMES16(text_lat "\n\t") : "+r"(a));                         \
           }) / 16,                                                                          \
           nanoseconds_per_loop([] {                                                         \
               for (long n = 0; n < loops; n++)                                              \
                   asm volatile(TIMES16(SCALAR12(text_tp)) ::: SCALAR_CLOBBERS);             \
           }) / (16 * 12)}

#define VECTOR_TIMING(label, text_lat, text_tp, w)                                           \
    timing{label,                                                                            \
           nanoseconds_per_loop([] {                                                         \
               for (long n = 0; n < loops; n++)                                              \
                   asm volatile(TIMES16(text_lat "\n\t") ::: "xmm0");                        \
           }) / 16,                                                                          \
           nanoseconds_per_loop([] {                                                         \
               for (long n = 0; n < loops; n++)                                              \
                   asm volatile(TIMES16(VECTOR12(text_tp, w)) ::: VECTOR_CLOBBERS);          \
               asm volatile("vzeroupper");                                                   \
           }) / (16 * 12)}

// In nanoseconds; converted to cycles by the caller.
std::vector<timing> scalar_timings()
{
    return {
        SCALAR_TIMING("add r64, r64", "add %0, %0", "add $1,"),
        SCALAR_TIMING("xor r64, r64", "xor $1, %0", "xor $1,"),
        SCALAR_TIMING("ror r64, imm", "ror $24, %0", "ror $24,"),
        SCALAR_TIMING("add r64, m64", "add -8(%%rsp), %0", "add -8(%%rsp),"),
        // The operations of half a G, one after another on each of 12
        // registers; its latency column means nothing.
        timing{"half G mix", 0,
               nanoseconds_per_loop([] {
                   for (long n = 0; n < loops; n++)
                       asm volatile(TIMES4(SCALAR12("add -8(%%rsp),") SCALAR12("add $1,")
                                               SCALAR12("xor $1,") SCALAR12("ror $32,")
                                               SCALAR12("add $1,") SCALAR12("xor $1,")
                                               SCALAR12("ror $24,")) ::: SCALAR_CLOBBERS);
               }) / (4 * 7 * 12)},
    };
}

std::vector<timing> vector_timings(bool avx512)
{
    std::vector<timing> t = {
        VECTOR_TIMING("vpaddq ymm", "vpaddq %%ymm0, %%ymm0, %%ymm0", "vpaddq %%ymm12, %%ymm12,", "ymm"),
        VECTOR_TIMING("vpxor ymm", "vpxor %%ymm13, %%ymm0, %%ymm0", "vpxor %%ymm13, %%ymm14,", "ymm"),
        VECTOR_TIMING("vpshufd ymm", "vpshufd $0xb1, %%ymm0, %%ymm0", "vpshufd $0xb1, %%ymm12,", "ymm"),
        VECTOR_TIMING("vpshufb ymm", "vpshufb %%ymm13, %%ymm0, %%ymm0", "vpshufb %%ymm13, %%ymm12,", "ymm"),
        VECTOR_TIMING("vpsrlq ymm, imm", "vpsrlq $1, %%ymm0, %%ymm0", "vpsrlq $1, %%ymm12,", "ymm"),
        VECTOR_TIMING("vpermq ymm, imm", "vpermq $0x39, %%ymm0, %%ymm0", "vpermq $0x39, %%ymm12,", "ymm"),
        VECTOR_TIMING("vperm2i128 ymm", "vperm2i128 $1, %%ymm0, %%ymm0, %%ymm0", "vperm2i128 $1, %%ymm12, %%ymm12,", "ymm"),
    };
    if (avx512) {
        t.push_back(VECTOR_TIMING("vprorq ymm", "vprorq $24, %%ymm0, %%ymm0", "vprorq $24, %%ymm12,", "ymm"));
        t.push_back(VECTOR_TIMING("vpaddq zmm", "vpaddq %%zmm0, %%zmm0, %%zmm0", "vpaddq %%zmm12, %%zmm12,", "zmm"));
        t.push_back(VECTOR_TIMING("vprorq zmm", "vprorq $24, %%zmm0, %%zmm0", "vprorq $24, %%zmm12,", "zmm"));
    }
    return t;
}


std::vector<timing> vector_timings_avx2()
{
    return vector_timings(false);
}

std::vector<timing> vector_timings_avx512()
{
    return vector_timings(true);
}

// The fastest of several rounds of measurements, each in cycles of its own
// clock.
std::vector<timing> best_of(std::vector<timing> (*measure)(), int trials)
{
    std::vector<timing> best;
    for (int t = 0; t < trials; t++) {
        double cycle = cycle_ns();
        std::vector<timing> now = measure();
        for (auto &m : now) {
            m.latency /= cycle;
            m.throughput = cycle / m.throughput;
        }
        if (best.empty())
            best = now;
        for (size_t i = 0; i < now.size(); i++) {
            best[i].latency = std::min(best[i].latency, now[i].latency);
            best[i].throughput = std::max(best[i].throughput, now[i].throughput);
        }
    }
    return best;
}

const timing &find(const std::vector<timing> &table, const std::string &name)
{
    for (const auto &t : table)
        if (name == t.name)
            return t;
    fprintf(stderr, "variant_floors: no timing of %s\n", name.c_str());
    exit(1);
}

// A floor: the longest dependency chain through one block, and the cycles
// the busiest kind of unit needs for it; the larger of the two bounds.
struct floor_estimate {
    double chain;      // cycles per block
    double units;      // cycles per block
    const char *busy;  // the units that bound `units`
    double cycles_per_byte() const { return std::max(chain, units) / hash_block_bytes; }
};

// Each half of G is a chain of six operations: a += b, d ^= a, d >>>= r1,
// c += d, b ^= c, b >>>= r2 (the message word is added to a before b
// arrives). A block is 12 rounds of two steps of two halves: 48 halves in
// a row. The diagonal lane moves of the vector variants are off the chain.
constexpr int halves_per_block = 48;

// Scalar: every half is 28 operations on 4 G side by side, 7 each, 1,344 a
// block, at the rate the mix of them runs.
floor_estimate scalar_floor(const std::vector<timing> &s)
{
    double add = find(s, "add r64, r64").latency, x = find(s, "xor r64, r64").latency;
    double ror = find(s, "ror r64, imm").latency;
    double chain = halves_per_block * (2 * add + 2 * x + 2 * ror);
    return {chain, halves_per_block * 28 / find(s, "half G mix").throughput, "integer units"};
}

// One row per register: 7 vector operations per half (the message word
// added, then the chain), plus the rotations' extra operations, plus three
// lane moves a step; the chain per pair of halves runs through both
// rotation kinds.
floor_estimate vector_floor(const std::vector<timing> &v, bool avx512)
{
    double add = find(v, "vpaddq ymm").latency, x = find(v, "vpxor ymm").latency;
    double r32, r24, r16, r63, extra_ops;
    if (avx512) {
        r32 = r24 = r16 = r63 = find(v, "vprorq ymm").latency;
        extra_ops = 0;
    } else {
        r32 = find(v, "vpshufd ymm").latency;
        r24 = r16 = find(v, "vpshufb ymm").latency;
        // (x >> 63) ^ (x + x): the shift and the addition side by side.
        r63 = std::max(find(v, "vpsrlq ymm, imm").latency, add) + x;
        extra_ops = 2;  // per second half
    }
    double chain = halves_per_block / 2 * (4 * add + 4 * x + r32 + r24 + r16 + r63);
    double ops = halves_per_block * 7 + halves_per_block / 2 * extra_ops + halves_per_block / 2 * 3;
    double units = ops / find(v, "vpaddq ymm").throughput;
    return {chain, units, "vector units"};
}

// The variant's cycles per byte over 1 MiB, the best of `trials`.
double measure(const compress_variant &row, int trials)
{
    static std::vector<uint8_t> message(1 << 20, 0x5a);
    double best = 1e9;
    for (int t = 0; t < trials; t++) {
        double cycle = cycle_ns();
        hash_state state{};
        auto start = clock_type::now();
        row.compress(&state, message.data(), message.size() / hash_block_bytes, hash_block_bytes);
        double ns = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
        best = std::min(best, ns / cycle / message.size());
    }
    return best;
}

std::string processor()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line, model, family, number;
    while (std::getline(info, line) && (model.empty() || family.empty() || number.empty())) {
        auto value = [&] { return line.substr(line.find(':') + 2); };
        if (line.rfind("model name", 0) == 0)
            model = value();
        else if (line.rfind("cpu family", 0) == 0)
            family = value();
        else if (line.rfind("model\t", 0) == 0)
            number = value();
    }
    return model + ", family " + family + " model " + number;
}

void print_timings(const std::vector<timing> &table)
{
    for (const auto &t : table)
        printf("  %-18s %7.2f %10.2f\n", t.name, t.latency, t.throughput);
}

}  // namespace

int main(int argc, char **argv)
{
    int trials = argc > 1 ? atoi(argv[1]) : 30;
    if (trials < 1) {
        fprintf(stderr, "usage: variant_floors [TRIALS]\n");
        return 2;
    }
    bool avx2 = false, avx512 = false;
    for (const compress_variant &row : compress_variants()) {
        avx2 = avx2 || (std::string(row.name) == "avx2" && row.runs_here());
        avx512 = avx512 || (std::string(row.name) == "avx512" && row.runs_here());
    }
    printf("%s; avx2 %s, avx512 %s\n", processor().c_str(), avx2 ? "yes" : "no",
           avx512 ? "yes" : "no");
    printf("clock: %.2f GHz (a chain of dependent additions)\n\n", 1 / cycle_ns());

    printf("  %-18s %7s %10s\n", "instruction", "latency", "per cycle");
    std::vector<timing> scalar = best_of(scalar_timings, trials);
    print_timings(scalar);
    std::vector<timing> vector;
    if (avx2) {
        vector = best_of(avx512 ? vector_timings_avx512 : vector_timings_avx2, trials);
        print_timings(vector);
    }

    printf("\n  %-14s %8s %8s %-14s %9s %6s\n", "variant", "chain", "units", "(bound by)",
           "measured", "ratio");
    hash_variant picked = hash_best_variant();
    for (const compress_variant &row : compress_variants()) {
        if (!row.runs_here()) {
            printf("  %-14s cannot run here\n", row.name);
            continue;
        }
        std::string name = row.name;
        floor_estimate f = name == "avx2"     ? vector_floor(vector, false)
                           : name == "avx512" ? vector_floor(vector, true)
                                              : scalar_floor(scalar);
        double measured = measure(row, trials);
        printf("  %-14s %8.3f %8.3f %-14s %9.3f %6.3f%s\n", row.name, f.chain / hash_block_bytes,
               f.units / hash_block_bytes, f.busy, measured, measured / f.cycles_per_byte(),
               row.variant == picked ? "  (picked)" : "");
    }
    printf("\nchain, units and measured in cycles per byte; ratio = measured / the larger bound\n");
    return 0;
}
