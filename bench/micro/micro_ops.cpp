/*
 * Prepares the benchmark inputs and wraps each measured call in one small function. AccessCase
 * builds its table and parsed address once, and every check reuses them. base64_mib makes the text
 * that callers then pass to decode.
 */
#include "micro_ops.hpp"

#include <cstdlib>
#include <cstdio>

#include <manifest/access_table.hpp>

#include "update_rules.hpp"

namespace bench {

namespace {

weburl::Url parse_or_die(std::string_view text)
{
    auto url = weburl::parse(text);
    if (!url) {
        std::fprintf(stderr, "micro: the panel address does not parse\n");
        std::exit(1);
    }
    return std::move(*url);
}

}  // namespace

AccessCase::AccessCase() : table_(manifest::build_access_table()), url_(parse_or_die(kPanelUrl)) {}

bool AccessCase::check() const
{
    shell::CallerOrigin origin = shell::CallerRemote{&url_};
    return shell::check_access(table_, kCheckedCommand, kMainLabel, kMainLabel, origin).has_value();
}

bool parse_panel_url() { return weburl::parse(kPanelUrl).has_value(); }

std::string base64_mib()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A fixed generator: the same input on every run and machine.
    std::uint32_t state = 0x9E3779B9u;
    // Xorshift step on the captured state, which must start nonzero because zero would stay zero.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint8_t>(state);
    };
    std::string out;
    // Four characters per three bytes, one newline per 57 input bytes (76 characters), and 8 spare
    // for the rounded-up last group: 1416504 reserved for 1416500 written.
    out.reserve(kMiB / 3 * 4 + kMiB / 57 + 8);
    std::size_t line = 0;
    for (std::size_t i = 0; i < kMiB; i += 3) {
        std::uint8_t b0 = next();
        // 1048576 divided by 3 leaves 1, so the last group has one generated byte and two zeros,
        // and ends in "==".
        std::uint8_t b1 = i + 1 < kMiB ? next() : 0;
        std::uint8_t b2 = i + 2 < kMiB ? next() : 0;
        std::uint32_t group = (std::uint32_t{b0} << 16) | (std::uint32_t{b1} << 8) | b2;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < kMiB ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < kMiB ? kAlphabet[group & 63] : '=';
        if ((line += 4) == 76) {
            out += '\n';
            line = 0;
        }
    }
    return out;
}

bool decode(std::string_view text, std::vector<std::uint8_t>& out)
{
    out.clear();
    return rix::decode_chunk(text, out);
}

}  // namespace bench
