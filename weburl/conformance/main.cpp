// Runs URL test files in the web-platform-tests format (urltestdata.json):
// every case is parsed and each component compared with the expectation.
//
//   weburl-conformance FILE...
//
// Prints each failing case and, last, "N passed, M failed"; exits non-zero
// when any case failed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "weburl/url.hpp"

namespace {

using nlohmann::json;

// Feeds the test objects of each file named on the command line through weburl::parse and tallies
// the outcomes. One Totals, owned by main, is passed by reference to run_file for each path, so
// the counts run across files. run_file hands each object to run_case and counts it once, however
// many mismatches come back. URL parse failures travel as values, but a case without a string
// "input" makes nlohmann::json throw, and nothing here catches that.
struct Totals {
    int passed = 0;
    int failed = 0;
};

// The component getters a case may name, read off a parsed URL.
std::optional<std::string> component(const weburl::Url& url, const std::string& name) {
    if (name == "href") return std::string(url.href());
    if (name == "origin") return url.origin();
    if (name == "protocol") return url.protocol();
    if (name == "username") return std::string(url.username());
    if (name == "password") return std::string(url.password());
    if (name == "host") return std::string(url.host());
    if (name == "hostname") return std::string(url.hostname());
    if (name == "port") return std::string(url.port());
    if (name == "pathname") return std::string(url.pathname());
    if (name == "search") return std::string(url.search());
    if (name == "hash") return std::string(url.hash());
    // The caller turns this into an empty string, so a name added to the list in run_case also
    // needs a branch here.
    return std::nullopt;
}

// Returns the mismatches of one case; empty when it passes.
std::vector<std::string> run_case(const json& test) {
    std::vector<std::string> problems;
    const std::string input = test.at("input").get<std::string>();
    const bool expect_failure = test.value("failure", false);

    std::optional<weburl::Url> base;
    bool base_failed = false;
    // An absent base and a null one both mean that the input is parsed on its own.
    if (test.contains("base") && !test.at("base").is_null()) {
        auto parsed = weburl::parse(test.at("base").get<std::string>());
        if (parsed) {
            base = std::move(*parsed);
        } else {
            base_failed = true;
        }
    }
    if (base_failed) {
        // A base that does not parse fails the whole case.
        if (!expect_failure) problems.emplace_back("base failed to parse");
        return problems;
    }

    // The pointer refers into the local optional, which outlives the call.
    const auto url = weburl::parse(input, base ? &*base : nullptr);
    if (expect_failure) {
        if (url) problems.push_back("expected failure, got " + std::string(url->href()));
        return problems;
    }
    if (!url) {
        problems.emplace_back("parse failed");
        return problems;
    }
    for (const char* name : {"href", "origin", "protocol", "username", "password", "host", "hostname", "port",
                             "pathname", "search", "hash"}) {
        // Only components the case names are compared; a missing key is not a mismatch.
        if (!test.contains(name)) continue;
        const std::string expected = test.at(name).get<std::string>();
        const std::string actual = component(*url, name).value_or("");
        if (actual != expected) {
            problems.push_back(std::string(name) + ": expected \"" + expected + "\", got \"" + actual + "\"");
        }
    }
    return problems;
}

// The result tells whether the file could be read as a JSON array, not whether its cases passed:
// those failures show only in totals.
bool run_file(const char* path, Totals& totals) {
    std::ifstream stream(path);
    if (!stream) {
        std::cerr << path << ": cannot open\n";
        return false;
    }
    const json cases = json::parse(stream, nullptr, /*allow_exceptions=*/false);
    if (cases.is_discarded() || !cases.is_array()) {
        std::cerr << path << ": not a JSON array\n";
        return false;
    }
    for (const auto& test : cases) {
        if (!test.is_object()) continue;  // strings are comments
        const auto problems = run_case(test);
        if (problems.empty()) {
            ++totals.passed;
            continue;
        }
        ++totals.failed;
        // dump() writes the input as a quoted JSON string, so a tab or newline in it shows as an
        // escape.
        std::cout << "FAIL input=" << test.at("input").dump();
        if (test.contains("base")) std::cout << " base=" << test.at("base").dump();
        std::cout << '\n';
        for (const auto& problem : problems) std::cout << "    " << problem << '\n';
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: weburl-conformance FILE...\n";
        return 2;
    }
    Totals totals;
    bool files_ok = true;
    // run_file stands left of && so that it still runs after an earlier file was unreadable;
    // swapped, the short circuit would skip the remaining files.
    for (int i = 1; i < argc; ++i) files_ok = run_file(argv[i], totals) && files_ok;
    std::cout << totals.passed << " passed, " << totals.failed << " failed\n";
    // An empty array adds no failure, so it alone exits with 0.
    return files_ok && totals.failed == 0 ? 0 : 1;
}
