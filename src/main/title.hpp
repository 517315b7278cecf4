// The window title, chosen by the user's interface language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "env.hpp"

namespace rix {

inline constexpr std::string_view kEnglishTitle = "Vocalla";
inline constexpr std::string_view kPersianTitle = "وکالا";
inline constexpr std::string_view kDefaultPanelWindowTitle = "تولوا";

// Whether a language tag or locale name names Persian ("fa", "fas",
// "per", "pes", "prs" before the first '-', '.', '@' or '_').
[[nodiscard]] bool is_persian_tag(std::string_view tag);

// The main window's title: Persian when the interface language is.
[[nodiscard]] std::string window_title_for_locale(const EnvLookup& env = process_env());

// A given title unchanged (also an empty one), else the panel-window title.
[[nodiscard]] std::string default_window_title(std::optional<std::string> title);

}  // namespace rix
