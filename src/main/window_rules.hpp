// The pure rules of the window commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rix {

inline constexpr std::size_t kMaxLabelChars = 48;
inline constexpr std::string_view kDefaultPanelLabel = "tolva-game";

// A panel-window label: only [A-Za-z0-9_-], at most 48 of them; the default
// label when nothing is left or none was given.
[[nodiscard]] std::string clean_panel_label(const std::optional<std::string>& label);

// Width and height for "size": 320x240 up to 7680x4320, 1280x800 when absent.
[[nodiscard]] std::pair<double, double> ctl_size(std::optional<double> width, std::optional<double> height);

// Width and height of a new panel window: 480x360 up to 7680x4320.
[[nodiscard]] std::pair<double, double> panel_window_size(std::optional<double> width,
                                                          std::optional<double> height);

}  // namespace rix
