// Reading the process environment as text.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace rix {

// A variable's value, or none when it is unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

[[nodiscard]] std::optional<std::string> env_text(const char* name);

// The lookup the program uses: the real environment.
[[nodiscard]] inline EnvLookup process_env() { return &env_text; }

}  // namespace rix
