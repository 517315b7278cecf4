// The three operations that the micro benchmarks time (Google Benchmark,
// micro_bench) and count instructions of (callgrind, micro_ops): one access
// check of a panel call, one parse of the panel's address, and the base64
// decoder of the installer stream over one MiB of output. Both programs run
// exactly the same code, so nanoseconds and instruction counts describe
// the same thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <shell/access.hpp>
#include <weburl/url.hpp>

#include <tolva/build_settings.hpp>

namespace bench {

// The address the program opens its main window on.
inline constexpr std::string_view kPanelUrl =
    TOLVA_PANEL_ORIGIN_LITERAL "/app/rix?standalone=1&sv=1.0.0.16";
// The call a panel page makes most: readiness from the main window.
inline constexpr std::string_view kCheckedCommand = "tolva_app_ready";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::size_t kMiB = 1024 * 1024;

// What one access check needs: the resolved table and the caller's
// address, both built once as the program does at start-up and per
// navigation.
class AccessCase {
public:
    AccessCase();
    // False when the check refused the call: the benchmark then measures
    // the wrong path, so the callers stop.
    [[nodiscard]] bool check() const;

private:
    shell::AccessTable table_;
    weburl::Url url_;
};

// True when the panel's address parsed.
[[nodiscard]] bool parse_panel_url();

// One MiB of varied bytes in base64 with the line breaks a page's encoder
// may leave in (every 76 characters), as a chunk reaches the decoder.
[[nodiscard]] std::string base64_mib();

// Decodes `text` into `out` (cleared first); false on a decoding error.
[[nodiscard]] bool decode(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace bench
