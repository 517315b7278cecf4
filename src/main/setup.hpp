// The setup step: managed state, the page address and the main window.
#pragma once

#include <string>

#include <shell/app.hpp>

namespace rix {

struct SetupArgs {
    std::string title;
    std::string start_url;
};

[[nodiscard]] shell::Result<void> setup_app(shell::App& app, SetupArgs args);

}  // namespace rix
