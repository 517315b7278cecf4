// The page address of the main window, from the shared sign-in.
#pragma once

#include <string>
#include <string_view>

namespace rix {

// The address the main window opens for `start_url`. Logs one
// "[tolva-signin] start: ..." line.
[[nodiscard]] std::string start_shared_session(std::string_view start_url);

}  // namespace rix
