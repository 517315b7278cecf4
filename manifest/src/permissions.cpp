#include "manifest/permissions.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

namespace manifest {
namespace {

using Names = std::span<const std::string_view>;

// The program's own page commands.
constexpr std::string_view kAppCommands[] = {
    "sarn_devtools",       "sarn_private_window",      "sarn_set_options",
    "tolva_app_ready",     "tolva_gate_open",          "tolva_gate_show",
    "tolva_open_app_window", "tolva_open_window",      "tolva_signin_forget",
    "tolva_signin_forget_here", "tolva_signin_mint",   "tolva_signin_share",
    "tolva_signin_state",  "tolva_update_begin",       "tolva_update_chunk",
    "tolva_update_install", "tolva_window_ctl",        "tts_available",
    "tts_speak",           "tts_stop",
};

// Each plugin's commands: first those its default set allows, in the
// set's order, then the rest.
constexpr std::string_view kAppDefault[] = {
    "version", "name", "shell_version", "identifier", "bundle_type",
    "register_listener", "remove_listener", "supports_multiple_windows",
};
constexpr std::string_view kAppOther[] = {
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
    "remove_data_store", "set_app_theme", "set_dock_visibility",
};

constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenuDefault[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
    "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon",
};

constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
    "is_absolute",
};

constexpr std::string_view kResourcesDefault[] = {"close"};

constexpr std::string_view kTrayDefault[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
    "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

constexpr std::string_view kWebviewDefault[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
};
constexpr std::string_view kWebviewOther[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
    "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_show",
};

// Only the window plugin's queries are in its default set: pages change
// windows through the program's own commands.
constexpr std::string_view kWindowDefault[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
    "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
    "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize",
};
constexpr std::string_view kWindowOther[] = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize",
    "request_user_attention", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
    "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
    "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
    "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize",
};

struct PluginManifest {
    std::string_view key;
    Names default_commands;
    Names other_commands;
};

// In the order the "core" default set references them.
constexpr PluginManifest kPlugins[] = {
    {"core:path", kPathDefault, {}},
    {"core:event", kEventDefault, {}},
    {"core:window", kWindowDefault, kWindowOther},
    {"core:webview", kWebviewDefault, kWebviewOther},
    {"core:app", kAppDefault, kAppOther},
    {"core:image", kImageDefault, {}},
    {"core:resources", kResourcesDefault, {}},
    {"core:menu", kMenuDefault, {}},
    {"core:tray", kTrayDefault, {}},
};

constexpr std::string_view kCoreKey = "core";

std::string dashed(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    id.reserve(prefix.size() + command.size());
    for (const char c : command) id.push_back(c == '_' ? '-' : c);
    return id;
}

void add_pair(shell::PluginAcl& acl, std::string_view key, std::string_view command) {
    auto allow = allow_identifier(command);
    auto deny = deny_identifier(command);
    const bool fresh_allow =
        acl.permissions.try_emplace(allow, shell::CommandPermission{allow, {std::string(command)}, {}, {}})
            .second;
    const bool fresh_deny =
        acl.permissions.try_emplace(deny, shell::CommandPermission{deny, {}, {std::string(command)}, {}})
            .second;
    if (!fresh_allow || !fresh_deny) {
        // Two commands of one manifest that differ only in "_" against "-"
        // would share identifiers; the lists above must not hold such a pair.
        std::fprintf(stderr, "tolva: duplicate permission for command %.*s in %.*s\n",
                     static_cast<int>(command.size()), command.data(),
                     static_cast<int>(key.size()), key.data());
        std::abort();
    }
}

shell::DefaultPermissionSet default_set(std::vector<std::string> references) {
    return shell::DefaultPermissionSet{
        .identifier = std::string(kDefaultSetIdentifier),
        .description = {},
        .permissions = std::move(references),
    };
}

}  // namespace

std::string allow_identifier(std::string_view command) { return dashed("allow-", command); }

std::string deny_identifier(std::string_view command) { return dashed("deny-", command); }

std::map<std::string, shell::PluginAcl> build_permission_manifests() {
    std::map<std::string, shell::PluginAcl> manifests;

    shell::PluginAcl& own = manifests[std::string(kAppAclKey)];
    for (const auto command : kAppCommands) add_pair(own, kAppAclKey, command);

    std::vector<std::string> core_references;
    for (const auto& plugin : kPlugins) {
        core_references.push_back(std::string(plugin.key) + ":" + std::string(kDefaultSetIdentifier));

        shell::PluginAcl& acl = manifests[std::string(plugin.key)];
        std::vector<std::string> references;
        for (const auto command : plugin.default_commands) {
            add_pair(acl, plugin.key, command);
            references.push_back(allow_identifier(command));
        }
        for (const auto command : plugin.other_commands) add_pair(acl, plugin.key, command);
        acl.default_set = default_set(std::move(references));
    }

    manifests[std::string(kCoreKey)].default_set = default_set(std::move(core_references));
    return manifests;
}

}  // namespace manifest
