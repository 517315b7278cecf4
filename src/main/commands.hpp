// The program's handler of page commands.
#pragma once

#include <optional>
#include <string_view>

#include <shell/invoke.hpp>

namespace rix {

enum class Runs {
    Inline,  // on the GUI thread, inside the handler
    Task,    // as a detached task on the runtime's workers
};

// Where the command of that exact name runs; none for an unknown name.
[[nodiscard]] std::optional<Runs> command_runs(std::string_view name);

// Dispatches a call by its exact name. False for a name the program does
// not know (the call is dropped; the shell answers "not found").
bool invoke_handler(shell::Invoke&& call);

}  // namespace rix
