// The program's fixed configuration and package facts.
#pragma once

#include <string_view>

#include <shell/context.hpp>

namespace manifest {

inline constexpr std::string_view kProductName = "Tolva-rix";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "io.tolva.desktop.rix";
inline constexpr std::string_view kAuthors = "Tolva";
inline constexpr std::string_view kDescription = "Tolva desktop standalone \u2014 rix";
inline constexpr std::string_view kInternalName = "tolva_rix";

// The settings the program sets; every other one keeps the shell's default.
[[nodiscard]] shell::AppConfig app_config();

// Name, parsed version, authors, description and internal name. The three
// last texts refer to the constants above.
[[nodiscard]] shell::PackageMeta package_meta();

}  // namespace manifest
