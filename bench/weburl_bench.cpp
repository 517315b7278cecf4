// Parse cost of the URLs the shell parses on every navigation and command:
// the built-in start address, a deep link into the panel, and the same
// deep link resolved against the start address.
#include <benchmark/benchmark.h>

#include <string_view>

#include "weburl/url.hpp"

namespace {

constexpr std::string_view kPanelUrl = "https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16";
constexpr std::string_view kDeepLink =
    "https://app.tolva.ir/app/rix/rooms/4711/messages?thread=88&highlight=m-1a2b3c&lang=fa#reply-42";
constexpr std::string_view kIdnLink = "https://b\xC3\xBC" "cher.example/katalog/suche?q=stra%C3%9Fe";

void parse_one(benchmark::State& state, std::string_view input) {
    for (auto _ : state) {
        auto url = weburl::parse(input);
        benchmark::DoNotOptimize(url);
    }
}

void BM_ParsePanelUrl(benchmark::State& state) { parse_one(state, kPanelUrl); }
void BM_ParseDeepLink(benchmark::State& state) { parse_one(state, kDeepLink); }
void BM_ParseIdnHost(benchmark::State& state) { parse_one(state, kIdnLink); }

void BM_ParseRelativeToPanel(benchmark::State& state) {
    const auto base = weburl::parse(kPanelUrl);
    for (auto _ : state) {
        auto url = weburl::parse("rooms/4711?thread=88#reply-42", &*base);
        benchmark::DoNotOptimize(url);
    }
}

}  // namespace

BENCHMARK(BM_ParsePanelUrl);
BENCHMARK(BM_ParseDeepLink);
BENCHMARK(BM_ParseIdnHost);
BENCHMARK(BM_ParseRelativeToPanel);

BENCHMARK_MAIN();
