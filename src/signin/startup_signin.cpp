#include "startup_signin.hpp"

#include <iostream>

namespace rix {

std::string start_shared_session(std::string_view start_url)
{
    // The shared sign-in hand-off is not wired in yet: the window opens the
    // start address and the page signs in on its own.
    std::cerr << "[tolva-signin] start: off" << std::endl;
    return std::string(start_url);
}

}  // namespace rix
