// The window commands: size and frame the calling window, open panel
// windows, start further instances of the program.
#pragma once

#include <optional>
#include <string>

#include <shell/app.hpp>
#include <shell/window.hpp>

namespace rix {

[[nodiscard]] shell::Result<void> window_ctl(const shell::Window& window, const std::string& op,
                                             std::optional<double> width, std::optional<double> height);

struct OpenWindowArgs {
    std::string url;
    std::optional<double> width, height;
    std::optional<std::string> label, title;
};

[[nodiscard]] shell::Result<void> open_window(const shell::App& app, const OpenWindowArgs& args);

[[nodiscard]] shell::Result<void> open_app_window(const std::string& url);

}  // namespace rix
