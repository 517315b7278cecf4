// The own-page check that guards the gate, readiness and sign-in commands.
#pragma once

#include <optional>
#include <string_view>

#include <shell/invoke.hpp>
#include <shell/window.hpp>

namespace rix {

// Whether `window` is the application's own page: the window "main" with
// an https address on PANEL_URL's host (port, path and query not looked at).
[[nodiscard]] bool is_own_page(const shell::Window& window);

// The calling window of `call` when it shows the application's own page.
// Otherwise the call has been answered: with the shell's error when it has
// no window, else with `refusal`.
[[nodiscard]] std::optional<shell::Window> own_page_caller(shell::Invoke& call, std::string_view refusal);

}  // namespace rix
