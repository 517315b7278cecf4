#include "start_address.hpp"

#include <weburl/url.hpp>

namespace rix {

bool is_on_panel_host(std::string_view url)
{
    auto panel = weburl::parse(PANEL_URL);
    auto candidate = weburl::parse(url);
    if (!panel || !candidate)
        return false;
    return candidate->scheme() == "https" && candidate->has_host() &&
           candidate->hostname() == panel->hostname();
}

std::string choose_start_address(std::span<const std::string> args)
{
    if (args.size() < 2 || !is_on_panel_host(args[1]))
        return std::string(PANEL_URL);
    return args[1];
}

}  // namespace rix
