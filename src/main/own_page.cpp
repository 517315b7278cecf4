#include "own_page.hpp"

#include <weburl/url.hpp>

#include "start_address.hpp"

namespace rix {

bool is_own_page(const shell::Window& window)
{
    static const auto panel = weburl::parse(PANEL_URL);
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

std::optional<shell::Window> own_page_caller(shell::Invoke& call, std::string_view refusal)
{
    auto window = call.window();
    if (!window) {
        call.reject(window.error());
        return std::nullopt;
    }
    if (!is_own_page(*window)) {
        call.reject(std::string(refusal));
        return std::nullopt;
    }
    return *window;
}

}  // namespace rix
