// What a program hands the window shell to describe itself: configuration,
// package facts, icon, permission manifests, access table, embedded assets
// and the global page scripts. Built once before the shell starts and
// never changed afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.hpp"
#include "shell/assets.hpp"

namespace shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers, dot-separated; empty when none
    std::string build;  // build metadata; empty when none

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct WindowConfig {
    std::string label;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<WindowConfig> windows;
    std::optional<std::string> csp;
    bool with_global_api = false;
    std::map<std::string, std::string> plugin_settings;  // plugin -> JSON text
};

struct PackageMeta {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view internal_name;
};

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, constant data
};

// One permission of a plugin manifest: allows or denies named commands.
struct CommandPermission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<std::string> description;
};

struct DefaultPermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // references, in stored order
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PluginAcl {
    std::optional<DefaultPermissionSet> default_set;
    std::map<std::string, CommandPermission> permissions;  // by identifier bytes
    std::map<std::string, PermissionSet> permission_sets;
};

struct AppContext {
    AppConfig config;
    PackageMeta package;
    Icon default_window_icon;
    std::map<std::string, PluginAcl> acl;
    AccessTable access;
    std::unique_ptr<Assets> assets;
    std::vector<std::string_view> global_api_scripts;  // constant texts
};

}  // namespace shell
