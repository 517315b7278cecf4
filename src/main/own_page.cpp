#include "own_page.hpp"

#include <weburl/url.hpp>

#include "start_address.hpp"

namespace rix {

bool is_own_page(const shell::Window& window)
{
    auto panel = weburl::parse(PANEL_URL);
    if (!panel)
        return false;
    auto address = window.url();
    if (!address)
        return false;
    auto page = weburl::parse(*address);
    if (!page)
        return false;
    return page->scheme() == "https" && page->hostname() == panel->hostname() && window.label() == "main";
}

}  // namespace rix
