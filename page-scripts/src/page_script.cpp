/*
 * Serves the page script from the text embedded in the program.
 */
#include "page_scripts/page_script.hpp"

#include "page_scripts_embedded.hpp"

namespace page_scripts {

std::string_view page_script() { return embedded::page_script_js(); }

}  // namespace page_scripts
