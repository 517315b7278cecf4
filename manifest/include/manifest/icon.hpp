// The default window icon.
#pragma once

#include <cstdint>

#include <shell/context.hpp>

namespace manifest {

inline constexpr std::uint32_t kWindowIconSize = 32;

// 32 by 32 straight-alpha RGBA pixels, rows top to bottom, referring to
// constant data of the program.
[[nodiscard]] shell::Icon default_window_icon();

}  // namespace manifest
