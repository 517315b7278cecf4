// The boot language and the assignment lines that go ahead of the page
// script in every window.
#pragma once

#include <string>
#include <string_view>

#include "env.hpp"

namespace rix {

// The two-letter language of LC_ALL, LC_MESSAGES or LANG (the first whose
// part before '_', '.', '-' or '@', lower-cased, is exactly two bytes);
// empty when none is.
[[nodiscard]] std::string boot_language(const EnvLookup& env = process_env());

// window.__TV_PANEL_URL and window.__TV_BOOT_LANG, one line each.
[[nodiscard]] std::string main_window_prefix(std::string_view start_url, std::string_view boot_lang);

// window.__TV_PANEL_URL alone, for panel windows.
[[nodiscard]] std::string panel_window_prefix(std::string_view panel_url);

}  // namespace rix
