// The application context the program hands to the window shell.
#pragma once

#include <memory>

#include <shell/assets.hpp>
#include <shell/context.hpp>

namespace manifest {

// Builds the whole context from constants: configuration, package facts,
// permission manifests, access table, window icon and the one global page
// script (the shell's script API, referred to in place), taking ownership
// of `assets` (the program's AssetTable; not null). Reads no file and no
// environment.
[[nodiscard]] shell::AppContext generated_context(std::unique_ptr<shell::Assets> assets);

}  // namespace manifest
