#include "manifest/icon.hpp"

#include <cstdio>
#include <cstdlib>

#include "manifest_embedded.hpp"

namespace manifest {

shell::Icon default_window_icon() {
    // Drawn by tools/draw_icon.py, which also writes the desktop icons.
    const std::string_view pixels = embedded::window_icon_rgba();
    constexpr std::size_t kBytes = std::size_t{kWindowIconSize} * kWindowIconSize * 4;
    if (pixels.size() != kBytes) {
        std::fputs("tolva: the embedded window icon has the wrong size\n", stderr);
        std::abort();
    }
    return shell::Icon{
        .width = kWindowIconSize,
        .height = kWindowIconSize,
        .rgba = {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size()},
    };
}

}  // namespace manifest
