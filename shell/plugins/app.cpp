// The app plugin: facts about the program and the shell.
#include <cstdlib>

#include "registry.hpp"
#include "shell/script_api.hpp"

namespace shell::detail {

PluginAnswer run_app_command(AppState& app, WindowState& caller, std::string_view command, const Args& args) {
    const AppContext& ctx = app.context;
    if (command == "version") return Json(ctx.config.version);
    if (command == "name") return Json(ctx.config.product_name.empty() ? ctx.package.name : ctx.config.product_name);
    if (command == "identifier") return Json(ctx.config.identifier);
    if (command == "shell_version") return Json(std::string(shell_version()));
    if (command == "supports_multiple_windows") return Json(true);
    if (command == "bundle_type") {
        // An AppImage's runtime names itself in APPIMAGE; other installs
        // leave no trace the program could trust.
        if (std::getenv("APPIMAGE") != nullptr) return Json("appimage");
        return Json(nullptr);
    }
    // App-level listeners share the page event listeners.
    if (command == "register_listener") return run_event_command(app, caller, "listen", args);
    if (command == "remove_listener") {
        auto event = args.required<std::string>("event");
        if (!event) return std::unexpected(event.error());
        auto id = args.required<std::uint64_t>("handler");
        if (!id) return std::unexpected(id.error());
        std::erase_if(app.listeners, [&](const Listener& l) {
            return l.webview == caller.label && l.id == *id && l.event == *event;
        });
        return Json(nullptr);
    }
    return std::nullopt;
}

}  // namespace shell::detail
