// The permission manifests: for the program itself and for each built-in
// plugin of the shell, an allow and a deny permission per command and the
// plugin's default permission set.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <shell/context.hpp>

namespace manifest {

// The key of the program's own manifest.
inline constexpr std::string_view kAppAclKey = "__app-acl__";
// The identifier every default set carries, and the suffix by which a
// default set of another manifest is referenced ("core:window:default").
inline constexpr std::string_view kDefaultSetIdentifier = "default";

// "allow-" / "deny-" followed by the snake_case command name with every
// "_" written "-".
[[nodiscard]] std::string allow_identifier(std::string_view command);
[[nodiscard]] std::string deny_identifier(std::string_view command);

// The eleven manifests by key: the program's own and those of "core" and
// its nine plugins.
[[nodiscard]] std::map<std::string, shell::PluginAcl> build_permission_manifests();

}  // namespace manifest
