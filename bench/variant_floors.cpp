// SPDX-License-Identifier: MIT
// How near each compression variant comes to the fastest this processor
// allows. It measures the latency and throughput of the instructions the
// variants are made of, computes from them each variant's floor in cycles
// per byte, then times every variant on 1 MiB and prints measured / floor.
//
// Cycles come from a chain of dependent 64-bit additions, one cycle each on
// every x86-64 core, timed just before every single measurement, so that a
// change of clock speed does not show as a change of cost. Each figure is
// the median of TRIALS rounds, each round taking every measurement in turn,
// each measurement the fastest of three runs.
//
//   variant_floors [TRIALS]      default 30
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

// Loops of 16 instructions, or of 16 groups of 12 independent ones.
constexpr long loops = 20000;

#define TIMES4(x) x x x x
#define TIMES16(x) TIMES4(TIMES4(x))

// The registers of the throughput loops; an instruction's text names its
// destination last, and these append it.
#define SCALAR12(op)                                                                          \
    op " %%rax\n\t" op " %%rbx\n\t" op " %%rcx\n\t" op " %%rdx\n\t" op " %%rsi\n\t" op        \
       " %%rdi\n\t" op " %%r8\n\t" op " %%r9\n\t" op " %%r10\n\t" op " %%r11\n\t" op          \
       " %%r12\n\t" op " %%r13\n\t"
#define SCALAR_CLOBBERS \
    "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13"
#define VECTOR12(op, w)                                                                       \
    op " %%" w "0\n\t" op " %%" w "1\n\t" op " %%" w "2\n\t" op " %%" w "3\n\t" op " %%" w   \
       "4\n\t" op " %%" w "5\n\t" op " %%" w "6\n\t" op " %%" w "7\n\t" op " %%" w "8\n\t" op \
       " %%" w "9\n\t" op " %%" w "10\n\t" op " %%" w "11\n\t"
#define VECTOR_CLOBBERS \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11"

// A loop that runs `loops` times, and how many timed instructions it holds.
struct loop {
    void (*run)();
    int instructions;
};

// Latency: 16 instructions, each taking the previous one's result (%0, or
// ymm0/zmm0). Throughput: 12 independent chains, so that only the units
// bound it.
#define SCALAR_LATENCY(text)                                                                  \
    loop{[] {                                                                                 \
             uint64_t a = 1;                                                                  \
             for (long n = 0; n < loops; n++)                                                 \
                 asm volatile(TIMES16(text "\n\t") : "+r"(a));                                \
         },                                                                                   \
         16}
#define SCALAR_THROUGHPUT(ops, count)                                                         \
    loop{[] {                                                                                 \
             for (long n = 0; n < loops; n++)                                                 \
                 asm volatile(ops ::: SCALAR_CLOBBERS);                                       \
         },                                                                                   \
         count}
#define VECTOR_LATENCY(text)                                                                  \
    loop{[] {                                                                                 \
             for (long n = 0; n < loops; n++)                                                 \
                 asm volatile(TIMES16(text "\n\t") ::: "xmm0");                               \
             asm volatile("vzeroupper");                                                      \
         },                                                                                   \
         16}
#define VECTOR_THROUGHPUT(op, w)                                                              \
    loop{[] {                                                                                 \
             for (long n = 0; n < loops; n++)                                                 \
                 asm volatile(TIMES16(VECTOR12(op, w)) ::: VECTOR_CLOBBERS);                  \
             asm volatile("vzeroupper");                                                      \
         },                                                                                   \
         16 * 12}

struct instruction {
    const char *name;
    bool vector;
    bool avx512;
    loop latency;      // null run: not measured
    loop throughput;
};

// The half G mix: the operations of half a G in their order (the message
// word added from memory, additions, exclusive ors, rotations), each on 12
// registers at once.
#define HALF_G_MIX                                                                            \
    TIMES4(SCALAR12("add -8(%%rsp),") SCALAR12("add $1,") SCALAR12("xor $1,")                \
               SCALAR12("ror $32,") SCALAR12("add $1,") SCALAR12("xor $1,")                  \
                   SCALAR12("ror $24,"))

const instruction instructions[] = {
    {"add r64, r64", false, false, SCALAR_LATENCY("add %0, %0"),
     SCALAR_THROUGHPUT(TIMES16(SCALAR12("add $1,")), 16 * 12)},
    {"xor r64, r64", false, false, SCALAR_LATENCY("xor $1, %0"),
     SCALAR_THROUGHPUT(TIMES16(SCALAR12("xor $1,")), 16 * 12)},
    {"ror r64, imm", false, false, SCALAR_LATENCY("ror $24, %0"),
     SCALAR_THROUGHPUT(TIMES16(SCALAR12("ror $24,")), 16 * 12)},
    {"add r64, m64", false, false, SCALAR_LATENCY("add -8(%%rsp), %0"),
     SCALAR_THROUGHPUT(TIMES16(SCALAR12("add -8(%%rsp),")), 16 * 12)},
    {"half G mix", false, false, loop{nullptr, 0}, SCALAR_THROUGHPUT(HALF_G_MIX, 4 * 7 * 12)},
    {"vpaddq ymm", true, false, VECTOR_LATENCY("vpaddq %%ymm0, %%ymm0, %%ymm0"),
     VECTOR_THROUGHPUT("vpaddq %%ymm12, %%ymm13,", "ymm")},
    {"vpxor ymm", true, false, VECTOR_LATENCY("vpxor %%ymm13, %%ymm0, %%ymm0"),
     VECTOR_THROUGHPUT("vpxor %%ymm12, %%ymm13,", "ymm")},
    {"vpshufd ymm", true, false, VECTOR_LATENCY("vpshufd $0xb1, %%ymm0, %%ymm0"),
     VECTOR_THROUGHPUT("vpshufd $0xb1, %%ymm12,", "ymm")},
    {"vpshufb ymm", true, false, VECTOR_LATENCY("vpshufb %%ymm13, %%ymm0, %%ymm0"),
     VECTOR_THROUGHPUT("vpshufb %%ymm13, %%ymm12,", "ymm")},
    {"vpsrlq ymm, imm", true, false, VECTOR_LATENCY("vpsrlq $1, %%ymm0, %%ymm0"),
     VECTOR_THROUGHPUT("vpsrlq $1, %%ymm12,", "ymm")},
    {"vpermq ymm, imm", true, false, VECTOR_LATENCY("vpermq $0x39, %%ymm0, %%ymm0"),
     VECTOR_THROUGHPUT("vpermq $0x39, %%ymm12,", "ymm")},
    {"vperm2i128 ymm", true, false, VECTOR_LATENCY("vperm2i128 $1, %%ymm0, %%ymm0, %%ymm0"),
     VECTOR_THROUGHPUT("vperm2i128 $1, %%ymm12, %%ymm13,", "ymm")},
    {"vprorq ymm", true, true, VECTOR_LATENCY("vprorq $24, %%ymm0, %%ymm0"),
     VECTOR_THROUGHPUT("vprorq $24, %%ymm12,", "ymm")},
    {"vpaddq zmm", true, true, VECTOR_LATENCY("vpaddq %%zmm0, %%zmm0, %%zmm0"),
     VECTOR_THROUGHPUT("vpaddq %%zmm12, %%zmm13,", "zmm")},
    {"vprorq zmm", true, true, VECTOR_LATENCY("vprorq $24, %%zmm0, %%zmm0"),
     VECTOR_THROUGHPUT("vprorq $24, %%zmm12,", "zmm")},
};

double elapsed_ns(clock_type::time_point start)
{
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
}

// The fastest of three runs: other work can only slow a run down.
double nanoseconds(void (*run)())
{
    double best = 1e18;
    for (int i = 0; i < 3; i++) {
        auto start = clock_type::now();
        run();
        best = std::min(best, elapsed_ns(start));
    }
    return best;
}

const loop add_chain = SCALAR_LATENCY("add %0, %0");

double cycle_ns()
{
    return nanoseconds(add_chain.run) / (loops * add_chain.instructions);
}

double cycles_per_instruction(const loop &l)
{
    double cycle = cycle_ns();
    return nanoseconds(l.run) / (loops * l.instructions) / cycle;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct timing {
    double latency;     // cycles
    double throughput;  // instructions per cycle
};

bool runs_here(const char *variant)
{
    for (const compress_variant &row : compress_variants())
        if (variant == std::string(row.name))
            return row.runs_here();
    return false;
}

bool measurable(const instruction &i)
{
    return !i.vector || (i.avx512 ? runs_here("avx512") : runs_here("avx2"));
}

// The variant's cycles per byte over 1 MiB, the fastest of three runs.
double cycles_per_byte(const compress_variant &row)
{
    static std::vector<uint8_t> message(1 << 20, 0x5a);
    double cycle = cycle_ns();
    double best = 1e18;
    for (int i = 0; i < 3; i++) {
        hash_state state{};
        auto start = clock_type::now();
        row.compress(&state, message.data(), message.size() / hash_block_bytes, hash_block_bytes);
        best = std::min(best, elapsed_ns(start));
    }
    return best / cycle / message.size();
}

struct measurements {
    std::vector<timing> instructions;
    // Cycles per byte, per row of the table: the median and the fastest trial.
    std::vector<double> variants, fastest;
};

// Medians over the trials, each trial taking every measurement in turn.
measurements measure(int trials)
{
    size_t rows = compress_variants().size();
    std::vector<std::vector<double>> latency(std::size(instructions)),
        throughput(std::size(instructions)), variant(rows);
    for (int t = 0; t < trials; t++) {
        for (size_t i = 0; i < std::size(instructions); i++) {
            const instruction &in = instructions[i];
            if (!measurable(in))
                continue;
            if (in.latency.run != nullptr)
                latency[i].push_back(cycles_per_instruction(in.latency));
            throughput[i].push_back(1 / cycles_per_instruction(in.throughput));
        }
        for (size_t v = 0; v < rows; v++)
            if (compress_variants()[v].runs_here() && compress_variants()[v].compress != nullptr)
                variant[v].push_back(cycles_per_byte(compress_variants()[v]));
    }
    measurements m{std::vector<timing>(std::size(instructions)), std::vector<double>(rows),
                   std::vector<double>(rows)};
    for (size_t i = 0; i < std::size(instructions); i++)
        if (!throughput[i].empty())
            m.instructions[i] = {latency[i].empty() ? 0 : median(latency[i]),
                                 median(throughput[i])};
    for (size_t v = 0; v < rows; v++)
        if (!variant[v].empty()) {
            m.variants[v] = median(variant[v]);
            m.fastest[v] = *std::min_element(variant[v].begin(), variant[v].end());
        }
    return m;
}

const timing &find(const measurements &m, const char *name)
{
    for (size_t i = 0; i < std::size(instructions); i++)
        if (name == std::string(instructions[i].name))
            return m.instructions[i];
    fprintf(stderr, "variant_floors: no timing of %s\n", name);
    exit(1);
}

// A floor: the longest dependency chain through one block, and the cycles
// the units need for its operations; the larger of the two bounds.
struct floor_estimate {
    double chain;   // cycles per block
    double units;   // cycles per block
    double cycles_per_byte() const { return std::max(chain, units) / hash_block_bytes; }
};

// Each half of G is a chain of six operations: a += b, d ^= a, d >>>= r1,
// c += d, b ^= c, b >>>= r2 (the message word is added to a before b
// arrives). A block is 12 rounds of two steps of two halves: 48 halves in
// a row.
constexpr int halves_per_block = 48;

// Scalar: every half is 28 operations on 4 G side by side, 7 each, 1,344 a
// block, at the rate the mix of them runs.
floor_estimate scalar_floor(const measurements &m)
{
    double add = find(m, "add r64, r64").latency, x = find(m, "xor r64, r64").latency;
    double ror = find(m, "ror r64, imm").latency;
    return {halves_per_block * (2 * add + 2 * x + 2 * ror),
            halves_per_block * 28 / find(m, "half G mix").throughput};
}

// One row per register: 7 vector operations a half, the rotation by 63 of
// AVX2 two more, and three lane moves a step, which stay off the chain. The
// chain of a pair of halves runs through all four rotations.
floor_estimate vector_floor(const measurements &m, bool avx512)
{
    double add = find(m, "vpaddq ymm").latency, x = find(m, "vpxor ymm").latency;
    double r32, r24, r16, r63, extra;
    if (avx512) {
        r32 = r24 = r16 = r63 = find(m, "vprorq ymm").latency;
        extra = 0;
    } else {
        r32 = find(m, "vpshufd ymm").latency;
        r24 = r16 = find(m, "vpshufb ymm").latency;
        // (x >> 63) ^ (x + x): the shift and the addition side by side.
        r63 = std::max(find(m, "vpsrlq ymm, imm").latency, add) + x;
        extra = 2;
    }
    double ops = halves_per_block * 7 + halves_per_block / 2 * (extra + 3);
    return {halves_per_block / 2 * (4 * add + 4 * x + r32 + r24 + r16 + r63),
            ops / find(m, "vpaddq ymm").throughput};
}

std::string processor()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line, model, family, number;
    while (std::getline(info, line) && (model.empty() || family.empty() || number.empty())) {
        std::string value = line.substr(line.find(':') + 2);
        if (line.rfind("model name", 0) == 0)
            model = value;
        else if (line.rfind("cpu family", 0) == 0)
            family = value;
        else if (line.rfind("model\t", 0) == 0)
            number = value;
    }
    return model + ", family " + family + " model " + number;
}

}  // namespace

int main(int argc, char **argv)
{
    int trials = argc > 1 ? atoi(argv[1]) : 30;
    if (trials < 1) {
        fprintf(stderr, "usage: variant_floors [TRIALS]\n");
        return 2;
    }
    printf("%s; clock %.2f GHz\n\n", processor().c_str(), 1 / cycle_ns());
    measurements m = measure(trials);

    printf("  %-18s %8s %10s\n", "instruction", "latency", "per cycle");
    for (size_t i = 0; i < std::size(instructions); i++) {
        if (!measurable(instructions[i]))
            continue;
        if (instructions[i].latency.run != nullptr)
            printf("  %-18s %8.2f %10.2f\n", instructions[i].name, m.instructions[i].latency,
                   m.instructions[i].throughput);
        else
            printf("  %-18s %8s %10.2f\n", instructions[i].name, "", m.instructions[i].throughput);
    }

    printf("\n  %-14s %7s %7s %9s %6s %9s %6s\n", "variant", "chain", "units", "median", "ratio",
           "fastest", "ratio");
    hash_variant picked = hash_best_variant();
    for (size_t v = 0; v < compress_variants().size(); v++) {
        const compress_variant &row = compress_variants()[v];
        if (row.compress == nullptr)
            continue;  // a row of lanes: engine_bench times it
        if (!row.runs_here()) {
            printf("  %-14s cannot run here\n", row.name);
            continue;
        }
        std::string name = row.name;
        floor_estimate f = name == "avx2"     ? vector_floor(m, false)
                           : name == "avx512" ? vector_floor(m, true)
                                              : scalar_floor(m);
        printf("  %-14s %7.3f %7.3f %9.3f %6.3f %9.3f %6.3f%s\n", row.name,
               f.chain / hash_block_bytes, f.units / hash_block_bytes, m.variants[v],
               m.variants[v] / f.cycles_per_byte(), m.fastest[v],
               m.fastest[v] / f.cycles_per_byte(), row.variant == picked ? "  (picked)" : "");
    }
    printf("\nchain, units, median and fastest trial: cycles per byte on 1 MiB; ratio: the\n"
           "time over the floor, the larger of chain and units\n");
    return 0;
}
