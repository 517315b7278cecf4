#pragma once

#include <string_view>

namespace page_scripts {

// The script injected into every window at the start of each top-frame
// document, after the window's prefix lines. The text is UTF-8, lives for
// the whole program and already carries the site domain of this build.
[[nodiscard]] std::string_view page_script();

}  // namespace page_scripts
