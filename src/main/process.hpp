// Child processes: started by program name (looked up in PATH), with each
// standard stream inherited or sent to the null device.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace rix {

enum class Output { Inherit, Discard };

// Starts `argv` and waits for it. The result is the wait status
// (see waitpid), or the system's error text when it could not start.
[[nodiscard]] std::expected<int, std::string> run_and_wait(std::span<const std::string> argv,
                                                           Output output);

// Starts `argv` without waiting. The child is reaped when it ends, so none
// is left behind as a zombie; the caller never hears of it again.
[[nodiscard]] std::expected<void, std::string> spawn_detached(std::span<const std::string> argv,
                                                              Output output);

// The display form of an operating-system error number.
[[nodiscard]] std::string system_error_text(int error);

}  // namespace rix
