// The program's handler of page commands.
#pragma once

#include <shell/invoke.hpp>
#include <shell/window.hpp>

namespace rix {

// Dispatches a call by its exact name. False for a name the program does
// not know (the call is dropped; the shell answers "not found").
bool invoke_handler(shell::Invoke&& call);

// Whether `window` is the application's own page: the window "main" with
// an https address on PANEL_URL's host.
[[nodiscard]] bool is_own_page(const shell::Window& window);

}  // namespace rix
