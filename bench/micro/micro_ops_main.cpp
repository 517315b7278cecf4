// micro_ops OPERATION N: runs one micro operation N times and nothing else,
// for instruction counts under callgrind:
//
//   valgrind --tool=callgrind micro_ops access 1000
//
// The set-up (table, input) is the same for every N, so the count of
// N = 0 subtracted from the count of N, divided by N, is one operation.
// OPERATION: access, parse, base64 (one MiB of output per round).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "micro_ops.hpp"

namespace {

// Keeps each result alive so that the optimizer cannot drop the call.
volatile unsigned long g_sink = 0;

int usage()
{
    std::fprintf(stderr, "usage: micro_ops access|parse|base64 N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    char* end = nullptr;
    unsigned long rounds = std::strtoul(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0')
        return usage();
    const char* op = argv[1];

    if (std::strcmp(op, "access") == 0) {
        const bench::AccessCase access;
        if (!access.check())
            return std::fprintf(stderr, "micro_ops: the access check refused the call\n"), 1;
        for (unsigned long i = 0; i < rounds; ++i)
            g_sink = g_sink + access.check();
    } else if (std::strcmp(op, "parse") == 0) {
        if (!bench::parse_panel_url())
            return std::fprintf(stderr, "micro_ops: the panel address does not parse\n"), 1;
        for (unsigned long i = 0; i < rounds; ++i)
            g_sink = g_sink + bench::parse_panel_url();
    } else if (std::strcmp(op, "base64") == 0) {
        const std::string text = bench::base64_mib();
        std::vector<std::uint8_t> out;
        // Warm once, so the output buffer's first growth is set-up, not a round.
        if (!bench::decode(text, out) || out.size() != bench::kMiB)
            return std::fprintf(stderr, "micro_ops: the decoder rejected its input\n"), 1;
        for (unsigned long i = 0; i < rounds; ++i)
            g_sink = g_sink + bench::decode(text, out) + out[i % out.size()];
    } else {
        return usage();
    }
    return 0;
}
