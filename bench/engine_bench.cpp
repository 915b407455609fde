// SPDX-License-Identifier: MIT
// Engine throughput per compression variant: one hash_init, hash_update and
// hash_final over messages of 64 bytes to 1 MiB, in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/blake2b.h"
#include "engine/compress.h"

namespace {

const char *variant_name(hash_variant variant)
{
    return variant == hash_variant::avx2 ? "avx2" : "portable";
}

void hash_message(benchmark::State &bench, hash_variant variant, size_t digest_len)
{
    if (!hash_force_variant(variant)) {
        bench.SkipWithError("variant cannot run on this machine");
        return;
    }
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
    hash_force_variant(hash_best_variant());
}

// A shorter digest must cost the same per byte, so 256 bits runs beside 512.
void register_all()
{
    for (hash_variant variant : {hash_variant::portable, hash_variant::avx2}) {
        for (size_t digest_len : {64, 32}) {
            std::string name = std::string("blake2b") + std::to_string(8 * digest_len) + "/" +
                               variant_name(variant);
            auto *b = benchmark::RegisterBenchmark(name.c_str(), hash_message, variant, digest_len);
            if (digest_len == 64)
                b->RangeMultiplier(4)->Range(64, 1 << 20);
            else
                b->Arg(4096)->Arg(1 << 20);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("variant picked", variant_name(hash_best_variant()));
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
