// SPDX-License-Identifier: MIT
// Engine throughput per compression variant: one hash_init, hash_update and
// hash_final over messages of 64 bytes to 1 MiB, in bytes per second; for a
// row of lanes, as many messages of 1 MiB side by side as it has lanes,
// their bytes all counted. Every variant of the table is listed; one this
// processor cannot run says so.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/blake2b.h"
#include "engine/compress.h"
#include "engine/compress_lanes.h"

namespace {

// Forces the row's variant, then times whole messages through the same calls a user of the engine
// makes. The message length is the benchmark's argument, set in register_all.
void hash_message(benchmark::State &bench, const compress_variant *row, size_t digest_len)
{
    if (!hash_force_variant(row->variant)) {
        bench.SkipWithError("cannot run here");
        return;
    }
    // Filled once outside the loop, so neither allocation nor filling is timed.
    std::vector<uint8_t> message(static_cast<size_t>(bench.range(0)), 0x5a);
    uint8_t out[hash_max_digest_bytes];
    for (auto _ : bench) {
        hash_state state;
        hash_init(&state, digest_len);
        hash_update(&state, message.data(), message.size());
        hash_final(&state, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) *
                            static_cast<int64_t>(message.size()));
    // The forced variant would otherwise stay in place after this benchmark returns.
    hash_force_variant(hash_best_variant());
}

// Calls the row's compression directly, with no hash_init or hash_final, so the figure covers
// compression alone. The message length must be a multiple of hash_block_bytes, because the loop
// always hands over whole blocks, and row->lanes must not exceed hash_lanes_max.
void hash_in_lanes(benchmark::State &bench, const compress_variant *row)
{
    if (!row->runs_here()) {
        bench.SkipWithError("cannot run here");
        return;
    }
    std::vector<uint8_t> message(static_cast<size_t>(bench.range(0)), 0x5a);
    const uint8_t *blocks[hash_lanes_max];
    for (auto _ : bench) {
        hash_lanes lanes{};
        for (size_t at = 0; at < message.size(); at += hash_block_bytes) {
            // Every lane reads the same block of one shared buffer, so the memory touched stays at
            // one message however many lanes there are.
            for (unsigned l = 0; l < row->lanes; l++)
                blocks[l] = message.data() + at;
            row->compress_lanes(&lanes, blocks);
        }
        benchmark::DoNotOptimize(lanes);
    }
    // With 4 lanes, one iteration over 1 MiB counts as 4 MiB.
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) * row->lanes *
                            static_cast<int64_t>(message.size()));
}

// A shorter digest must cost the same per byte, so 256 bits runs beside 512.
void register_all()
{
    // The benchmarks keep the address of their row and run only after this function has returned,
    // so the table must outlive it.
    for (const compress_variant &row : compress_variants()) {
        if (row.compress_lanes != nullptr) {
            std::string name = std::string("lanes/") + row.name;
            benchmark::RegisterBenchmark(name.c_str(), hash_in_lanes, &row)->Arg(1 << 20);
            continue;
        }
        for (size_t digest_len : {64, 32}) {
            std::string name = "blake2b" + std::to_string(8 * digest_len) + "/" + row.name;
            auto *b = benchmark::RegisterBenchmark(name.c_str(), hash_message, &row, digest_len);
            // Steps of 4 from 64 give eight sizes: 64, 256, 1024 and so on up to 1048576.
            if (digest_len == 64)
                b->RangeMultiplier(4)->Range(64, 1 << 20);
            else
                b->Arg(4096)->Arg(1 << 20);
        }
    }
}

// The processor's model, family and model numbers, and vector features,
// from /proc/cpuinfo.
void describe_processor()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line, model = "unknown", family, number, vector;
    while (std::getline(info, line)) {
        std::string key = line.substr(0, line.find(':'));
        size_t colon = line.find(": ");
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        // Drops the padding before the colon, so that "model" and "model name" can be told apart
        // by exact comparison. For a blank line npos + 1 wraps to 0, and the key stays empty.
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key == "model name")
            model = value;
        else if (key == "cpu family")
            family = value;
        else if (key == "model")
            number = value;
        else if (key == "flags") {
            // Splitting at blanks compares whole flags, so a longer flag that merely begins with
            // "avx2" does not match.
            std::istringstream flags(value);
            for (std::string flag; flags >> flag;)
                if (flag == "bmi2" || flag == "avx2" || flag == "avx512f" || flag == "avx512vl")
                    vector += (vector.empty() ? "" : " ") + flag;
            // Stops at the first flags line, so the entries of further processors are not read.
            break;
        }
    }
    benchmark::AddCustomContext("processor", model + ", family " + family + " model " + number);
    benchmark::AddCustomContext("features", vector.empty() ? "none of bmi2 avx2 avx512" : vector);
    benchmark::AddCustomContext("processors", std::to_string(std::thread::hardware_concurrency()));
}

}  // namespace

int main(int argc, char **argv)
{
    // Takes the library's own options out of argv first; whatever is left is then reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    describe_processor();
    // The variant's number serves as an index, so the table must keep its rows in the order of the
    // enumeration.
    benchmark::AddCustomContext("variant picked",
                                compress_variants()[static_cast<size_t>(hash_best_variant())].name);
    const compress_variant *lanes = hash_best_lanes();
    benchmark::AddCustomContext("lanes picked", lanes != nullptr ? lanes->name : "none");
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
