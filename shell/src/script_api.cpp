/*
 * Gives out the script embedded in the program and a fixed version string.
 */
#include "shell/script_api.hpp"

#include "shell_core_embedded.hpp"

namespace shell {

std::string_view global_api_script() { return embedded::api_js(); }

std::string_view shell_version() { return "1.0.0"; }

}  // namespace shell
