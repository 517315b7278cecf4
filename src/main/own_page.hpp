// The own-page check that guards the gate, readiness and sign-in commands.
#pragma once

#include <shell/window.hpp>

namespace rix {

// Whether `window` is the application's own page: the window "main" with
// an https address on PANEL_URL's host (port, path and query not looked at).
[[nodiscard]] bool is_own_page(const shell::Window& window);

}  // namespace rix
