#include "start_address.hpp"


namespace rix {

PanelAddress check_panel_address(std::string_view url, std::optional<weburl::Url>* parsed)
{
    auto panel = weburl::parse(PANEL_URL);
    if (!panel)
        return PanelAddress::NoPanel;
    auto address = weburl::parse(url);
    if (!address)
        return PanelAddress::BadAddress;
    if (address->scheme() != "https" || !address->has_host() || address->hostname() != panel->hostname())
        return PanelAddress::Foreign;
    if (parsed != nullptr)
        *parsed = std::move(*address);
    return PanelAddress::Ok;
}

std::string choose_start_address(std::span<const std::string> args)
{
    if (args.size() < 2 || check_panel_address(args[1]) != PanelAddress::Ok)
        return std::string(PANEL_URL);
    return args[1];
}

}  // namespace rix
