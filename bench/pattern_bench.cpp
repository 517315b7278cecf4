// Cost of the access table's origin test: the panel's start address
// matched against each of the three remote origin patterns, and against all
// three in a row as a check that finds no earlier grant does. Patterns and
// URL are built once, outside the timed loop, as the shell builds them at
// start-up.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "weburl/pattern.hpp"
#include "weburl/url.hpp"

namespace {

constexpr std::string_view kPanelUrl = "https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16";
constexpr std::array<std::string_view, 3> kRemotePatterns = {
    "https://app.tolva.ir",
    "https://play.tolva.ir",
    "https://*.tolva.ir",
};

weburl::UrlPattern compile_or_die(std::string_view text) {
    auto pattern = weburl::UrlPattern::compile(text);
    if (!pattern) std::abort();
    return std::move(*pattern);
}

weburl::Url panel_url() {
    auto url = weburl::parse(kPanelUrl);
    if (!url) std::abort();
    return std::move(*url);
}

// Argument: the row of the pattern in kRemotePatterns.
void BM_MatchPanelUrl(benchmark::State& state) {
    const weburl::UrlPattern pattern = compile_or_die(kRemotePatterns[static_cast<std::size_t>(state.range(0))]);
    const weburl::Url url = panel_url();
    for (auto _ : state) {
        bool matched = pattern.matches(url);
        benchmark::DoNotOptimize(matched);
    }
    state.SetLabel(std::string(pattern.text()));
}

void BM_MatchPanelUrlAgainstAllThree(benchmark::State& state) {
    const std::array<weburl::UrlPattern, 3> patterns = {
        compile_or_die(kRemotePatterns[0]),
        compile_or_die(kRemotePatterns[1]),
        compile_or_die(kRemotePatterns[2]),
    };
    const weburl::Url url = panel_url();
    for (auto _ : state) {
        int matched = 0;
        for (const weburl::UrlPattern& pattern : patterns) matched += pattern.matches(url) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
}

}  // namespace

BENCHMARK(BM_MatchPanelUrl)->DenseRange(0, 2);
BENCHMARK(BM_MatchPanelUrlAgainstAllThree);

BENCHMARK_MAIN();
