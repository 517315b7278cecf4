// Where the shell keeps website data (cookies, storage) and caches: under
// the user's XDG data and cache homes, in a folder named by the program's
// identifier, as a desktop browser would.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace shell::detail {

struct DataDirs {
    std::string data;   // $XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>
    std::string cache;  // $XDG_CACHE_HOME/<identifier>, default ~/.cache/<identifier>
};

using EnvGet = std::function<std::optional<std::string>(const char*)>;

// Fails when the identifier cannot name one folder, or no home is known.
// XDG homes that are empty or relative are ignored, as the XDG base
// directory rules ask.
[[nodiscard]] Result<DataDirs> website_data_dirs(std::string_view identifier, const EnvGet& env);

}  // namespace shell::detail
