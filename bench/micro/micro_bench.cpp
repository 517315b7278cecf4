// Nanoseconds of the micro operations (see micro_ops.hpp); the same
// operations' instruction counts come from micro_ops under callgrind.
#include <benchmark/benchmark.h>

#include "micro_ops.hpp"

namespace {

void BM_AccessCheck(benchmark::State& state)
{
    const bench::AccessCase access;
    if (!access.check()) {
        state.SkipWithError("the access check refused the panel's call");
        return;
    }
    for (auto _ : state) {
        bool allowed = access.check();
        // Keeps the optimizer from dropping a check whose result is otherwise unused.
        benchmark::DoNotOptimize(allowed);
    }
}

void BM_ParsePanelUrl(benchmark::State& state)
{
    for (auto _ : state) {
        bool parsed = bench::parse_panel_url();
        benchmark::DoNotOptimize(parsed);
    }
}

void BM_DecodeBase64MiB(benchmark::State& state)
{
    const std::string text = bench::base64_mib();
    std::vector<std::uint8_t> out;
    // This untimed decode also grows the buffer of out, so the timed rounds can reuse it. The size
    // check catches a decoder that reports success but yields too little or too much.
    if (!bench::decode(text, out) || out.size() != bench::kMiB) {
        state.SkipWithError("the decoder rejected its input");
        return;
    }
    for (auto _ : state) {
        bool ok = bench::decode(text, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts decoded bytes, not the base64 text, which with padding and line breaks is
    // about 1.35 times as long.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench::kMiB));
}

}  // namespace

BENCHMARK(BM_AccessCheck);
BENCHMARK(BM_ParsePanelUrl);
BENCHMARK(BM_DecodeBase64MiB)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
