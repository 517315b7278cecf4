// The path plugin: POSIX path texts (no file system access) and the user's
// base folders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace shell::detail {

[[nodiscard]] std::string path_normalize(std::string_view path);
[[nodiscard]] std::string path_join(const std::vector<std::string>& parts);
[[nodiscard]] std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);
[[nodiscard]] std::string path_dirname(std::string_view path);
[[nodiscard]] std::string path_basename(std::string_view path, std::string_view ext = {});
[[nodiscard]] std::string path_extname(std::string_view path);
[[nodiscard]] bool path_is_absolute(std::string_view path);

struct PathEnv {
    // The folder of a base-folder name ("home", "app_data", ...); none when
    // unknown or not available here.
    std::function<std::optional<std::string>(std::string_view name)> base_directory;
    std::string cwd;
};

// The reply of "plugin:path|<command>"; none for a command it lacks.
[[nodiscard]] std::optional<Result<Json>> run_path_command(std::string_view command, const Args& args,
                                                           const PathEnv& env);

}  // namespace shell::detail
