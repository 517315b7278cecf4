// The built-in start address and the deep-link rule.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tolva/build_settings.hpp>
#include <weburl/url.hpp>

namespace rix {

// The panel page the main window opens unless a deep link replaces it.
inline constexpr std::string_view PANEL_URL = TOLVA_PANEL_ORIGIN_LITERAL "/app/rix?standalone=1&sv=1.0.0.16";

// The start address for the argument list (program name first): the first
// argument exactly as given when it is an https address on the panel's
// host, else PANEL_URL.
[[nodiscard]] std::string choose_start_address(std::span<const std::string> args);

enum class PanelAddress {
    Ok,
    NoPanel,     // PANEL_URL itself does not parse
    BadAddress,  // not an absolute URL
    Foreign,     // not https, no host, or another host
};

// Whether `url` parses on its own as an https address on PANEL_URL's host.
// Only scheme and host are compared, in the parser's normal form. On Ok,
// `parsed` holds the address.
[[nodiscard]] PanelAddress check_panel_address(std::string_view url, std::optional<weburl::Url>* parsed = nullptr);

}  // namespace rix
