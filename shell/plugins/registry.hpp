// The built-in plugins, keyed "plugin:<name>|<command>": path, event,
// window, webview, app, resources, and the image and menu plugins whose
// commands this shell does not support.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "app_state.hpp"
#include "message.hpp"

namespace shell::detail {

// Answers the call when the plugin and command exist; false otherwise (the
// call is then unanswered and the bridge rejects it as not found).
// GUI thread.
[[nodiscard]] bool run_plugin_command(AppState& app, const std::shared_ptr<WindowState>& caller,
                                      PluginCommand command, Invoke& call);

// One plugin's answer: none for a command the plugin lacks.
using PluginAnswer = std::optional<Result<Json>>;

PluginAnswer run_event_command(AppState& app, WindowState& caller, std::string_view command, const Args& args);
PluginAnswer run_window_command(AppState& app, WindowState& caller, std::string_view command, const Args& args);
PluginAnswer run_webview_command(AppState& app, WindowState& caller, std::string_view command, const Args& args);
PluginAnswer run_app_command(AppState& app, WindowState& caller, std::string_view command, const Args& args);

// The window a window or webview command is about: the one named by the
// optional `label` argument, else the caller's.
[[nodiscard]] Result<std::shared_ptr<WindowState>> target_window(AppState& app, WindowState& caller,
                                                                 const Args& args);

}  // namespace shell::detail
