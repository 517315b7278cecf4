// The command-line switches that sign the shared session out or print its
// state without opening a window.
#pragma once

#include <span>
#include <string>

namespace rix {

// Does the switches' work and ends the process when "--tolva-signout" or
// "--tolva-signin-state" is among `args`; returns otherwise.
void run_command_line_switches(std::span<const std::string> args);

}  // namespace rix
