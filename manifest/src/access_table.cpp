#include "manifest/access_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tolva/build_settings.hpp>
#include <weburl/glob.hpp>
#include <weburl/pattern.hpp>
#include <weburl/url.hpp>

namespace manifest {
namespace {

// The table is kept in its resolved form: these are the program's own
// commands and exactly the commands the plugins' default permission sets
// allow. A unit test derives the same keys from the permission manifests,
// so the two lists cannot drift apart unnoticed.
struct KeyGroup {
    std::string_view plugin;  // empty for the program's own commands
    std::span<const std::string_view> commands;
};

constexpr std::string_view kOwn[] = {
    "sarn_devtools", "sarn_private_window", "sarn_set_options", "tolva_app_ready",
    "tolva_gate_open", "tolva_gate_show", "tolva_open_app_window", "tolva_open_window",
    "tolva_signin_forget", "tolva_signin_forget_here", "tolva_signin_mint",
    "tolva_signin_share", "tolva_signin_state", "tolva_update_begin", "tolva_update_chunk",
    "tolva_update_install", "tolva_window_ctl", "tts_available", "tts_speak", "tts_stop",
};
constexpr std::string_view kApp[] = {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener",
    "shell_version", "supports_multiple_windows", "version",
};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text",
};
constexpr std::string_view kPath[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory",
};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::string_view kWebview[] = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
};
// Queries only (and the title bar's maximize toggle): no window can be
// moved, resized or retitled through the plugin.
constexpr std::string_view kWindow[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
};

constexpr KeyGroup kGroups[] = {
    {"", kOwn},
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
};

constexpr std::string_view kWindowPatterns[] = {"main", "tolva-battle-*", "private-*"};

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "tolva: cannot build the access table: %.*s: %.*s\n",
                 static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

std::string panel_host() {
    auto origin = weburl::parse(tolva::build::kPanelOrigin);
    if (!origin || !origin->has_host() || origin->hostname().empty())
        fail("panel origin has no host", tolva::build::kPanelOrigin);
    return std::string(origin->hostname());
}

shell::CommandGrant grant(shell::GrantOrigin origin) {
    shell::CommandGrant g{.origin = std::move(origin), .window_patterns = {}, .webview_patterns = {},
                          .scope_id = std::nullopt};
    for (const auto text : kWindowPatterns) g.window_patterns.push_back(weburl::Glob::compile(text));
    return g;
}

shell::CommandGrant remote_grant(std::string text) {
    auto pattern = weburl::UrlPattern::compile(text);
    if (!pattern) fail(text, pattern.error());
    return grant(shell::RemoteOrigin{.pattern_text = std::move(text), .pattern = std::move(*pattern)});
}

// The same four grants for every key, in this order: the shell's own
// pages, the panel's origin, the site's second host, any https subdomain
// of the site.
std::vector<shell::CommandGrant> grant_list() {
    std::vector<shell::CommandGrant> grants;
    grants.push_back(grant(shell::LocalOrigin{}));
    grants.push_back(remote_grant("https://" + panel_host()));
    grants.push_back(remote_grant("https://" + std::string(tolva::build::kSecondSiteHost)));
    grants.push_back(remote_grant("https://*." + std::string(tolva::build::kSiteDomain)));
    return grants;
}

std::string key_of(std::string_view plugin, std::string_view command) {
    if (plugin.empty()) return std::string(command);
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

}  // namespace

shell::AccessTable build_access_table() {
    shell::AccessTable table;
    table.own_commands_checked = true;
    // Compiled once; every key gets its own copy of the compiled grants.
    const std::vector<shell::CommandGrant> grants = grant_list();
    for (const auto& group : kGroups) {
        for (const auto command : group.commands) {
            std::string key = key_of(group.plugin, command);
            if (!table.granted.try_emplace(key, grants).second) fail("duplicate key", key);
        }
    }
    return table;
}

}  // namespace manifest
