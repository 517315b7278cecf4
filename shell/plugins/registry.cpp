#include "registry.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>

#include "path.hpp"

namespace shell::detail {

namespace {

// The image and menu plugins are registered so that their granted commands
// get a clear answer; this shell has neither native images nor menus.
constexpr std::array<std::string_view, 5> kImageCommands = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 22> kMenuCommands = {
    "append",         "create_default",          "get",
    "insert",         "is_checked",              "is_enabled",
    "items",          "new",                     "popup",
    "prepend",        "remove",                  "remove_at",
    "set_accelerator", "set_as_app_menu",        "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled",    "set_icon",                "set_text",
    "text"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

std::optional<std::string> env_dir(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v != '/') return std::nullopt;
    return std::string(v);
}

std::optional<std::string> special_dir(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    if (dir == nullptr) return std::nullopt;
    return std::string(dir);
}

std::string joined(std::string_view a, std::string_view b) { return path_join({std::string(a), std::string(b)}); }

std::optional<std::string> executable_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return path_dirname(std::string_view(buf, static_cast<std::size_t>(n)));
}

PathEnv path_env(const AppState& app) {
    PathEnv env;
    g_autofree gchar* cwd = g_get_current_dir();
    env.cwd = cwd ? cwd : "/";
    const std::string id = app.context.config.identifier;
    env.base_directory = [id](std::string_view name) -> std::optional<std::string> {
        const std::string data = g_get_user_data_dir(), config = g_get_user_config_dir(),
                          cache = g_get_user_cache_dir(), home = g_get_home_dir();
        if (name == "home") return home;
        if (name == "data" || name == "local_data") return data;
        if (name == "config") return config;
        if (name == "cache") return cache;
        if (name == "temp") return std::string(g_get_tmp_dir());
        if (name == "runtime") return env_dir("XDG_RUNTIME_DIR");
        if (name == "font") return joined(data, "fonts");
        if (name == "executable") {
            if (auto bin = env_dir("XDG_BIN_HOME")) return bin;
            return joined(home, ".local/bin");
        }
        if (name == "resource") return executable_dir();
        if (name == "app_data" || name == "app_local_data") return joined(data, id);
        if (name == "app_config") return joined(config, id);
        if (name == "app_cache") return joined(cache, id);
        if (name == "app_log") return joined(joined(data, id), "logs");
        if (name == "audio") return special_dir(G_USER_DIRECTORY_MUSIC);
        if (name == "desktop") return special_dir(G_USER_DIRECTORY_DESKTOP);
        if (name == "document") return special_dir(G_USER_DIRECTORY_DOCUMENTS);
        if (name == "download") return special_dir(G_USER_DIRECTORY_DOWNLOAD);
        if (name == "picture") return special_dir(G_USER_DIRECTORY_PICTURES);
        if (name == "public") return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
        if (name == "template") return special_dir(G_USER_DIRECTORY_TEMPLATES);
        if (name == "video") return special_dir(G_USER_DIRECTORY_VIDEOS);
        return std::nullopt;
    };
    return env;
}

}  // namespace

Result<std::shared_ptr<WindowState>> target_window(AppState& app, WindowState& caller, const Args& args) {
    auto label = args.optional<std::string>("label");
    if (!label) return std::unexpected(label.error());
    auto window = app.find_window(label->value_or(caller.label));
    if (!window || !window->alive || !window->window)
        return std::unexpected("window `" + label->value_or(caller.label) + "` not found");
    return window;
}

bool run_plugin_command(AppState& app, const std::shared_ptr<WindowState>& caller, PluginCommand command,
                        Invoke& call) {
    const std::string_view plugin = command.plugin;
    const std::string_view name = command.command;
    const Args args = call.args();
    PluginAnswer answer;
    if (plugin == "path") {
        answer = run_path_command(name, args, path_env(app));
    } else if (plugin == "event") {
        answer = run_event_command(app, *caller, name, args);
    } else if (plugin == "window") {
        answer = run_window_command(app, *caller, name, args);
    } else if (plugin == "webview") {
        answer = run_webview_command(app, *caller, name, args);
    } else if (plugin == "app") {
        answer = run_app_command(app, *caller, name, args);
    } else if (plugin == "resources") {
        if (name == "close") {
            // No command of this shell hands out resources.
            auto rid = args.required<std::uint64_t>("rid");
            answer = rid ? Result<Json>(std::unexpected("resource id " + std::to_string(*rid) + " not found"))
                         : Result<Json>(std::unexpected(rid.error()));
        }
    } else if ((plugin == "image" && contains(kImageCommands, name)) ||
               (plugin == "menu" && contains(kMenuCommands, name))) {
        answer = Result<Json>(std::unexpected(call.command() + ": not supported by this shell"));
    }
    if (!answer) return false;
    call.send(std::move(*answer));
    return true;
}

}  // namespace shell::detail
