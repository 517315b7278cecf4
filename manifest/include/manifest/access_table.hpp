// The access table: which commands pages may call, from which windows and
// from which origins.
#pragma once

#include <shell/access.hpp>

namespace manifest {

// The resolved table: the program's own commands and the commands the
// built-in plugins' default sets allow, each granted to the shell's own
// pages and to https pages of the panel site, in windows labelled "main",
// "tolva-battle-*" or "private-*". Nothing is denied. Patterns are compiled
// here, once. A pattern from the build settings that does not compile ends
// the process with a message.
[[nodiscard]] shell::AccessTable build_access_table();

}  // namespace manifest
