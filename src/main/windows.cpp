#include "windows.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include <page_scripts/page_script.hpp>
#include <weburl/url.hpp>

#include "page_prefix.hpp"
#include "process.hpp"
#include "start_address.hpp"
#include "title.hpp"
#include "window_rules.hpp"

namespace rix {

shell::Result<void> window_ctl(const shell::Window& window, const std::string& op, std::optional<double> width,
                               std::optional<double> height)
{
    if (op == "size") {
        auto [w, h] = ctl_size(width, height);
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        if (auto sized = window.set_inner_size(w, h); !sized)
            return sized;
        (void)window.center();
        return {};
    }
    if (op == "framed")
        return window.set_decorations(true);
    if (op == "frameless")
        return window.set_decorations(false);
    if (op == "fullscreen")
        return window.set_fullscreen(true);
    if (op == "maximize")
        return window.maximize();
    if (op == "close")
        return window.close();
    if (op == "front") {
        (void)window.show();
        return window.focus();
    }
    return std::unexpected(std::string("tolva_window_ctl: unknown op"));
}

namespace {

enum class PanelCheck { Ok, NoPanel, BadAddress, Foreign };

// Parses `url` as an absolute address on PANEL_URL's https host.
PanelCheck check_panel_address(const std::string& url, std::optional<weburl::Url>& parsed,
                               std::optional<weburl::Url>* panel_out = nullptr)
{
    auto panel = weburl::parse(PANEL_URL);
    if (!panel)
        return PanelCheck::NoPanel;
    auto address = weburl::parse(url);
    if (!address)
        return PanelCheck::BadAddress;
    if (address->scheme() != "https" || !address->has_host() || address->hostname() != panel->hostname())
        return PanelCheck::Foreign;
    parsed = std::move(*address);
    if (panel_out != nullptr)
        *panel_out = std::move(*panel);
    return PanelCheck::Ok;
}

}  // namespace

shell::Result<void> open_window(const shell::App& app, const OpenWindowArgs& args)
{
    std::optional<weburl::Url> address;
    std::optional<weburl::Url> panel;
    switch (check_panel_address(args.url, address, &panel)) {
    case PanelCheck::NoPanel:
        return std::unexpected(std::string("tolva_open_window: no panel address"));
    case PanelCheck::BadAddress:
        return std::unexpected(std::string("tolva_open_window: bad address"));
    case PanelCheck::Foreign:
        return std::unexpected(std::string("tolva_open_window: foreign host refused"));
    case PanelCheck::Ok:
        break;
    }

    std::string label = clean_panel_label(args.label);
    if (auto existing = app.window(label)) {
        (void)existing->show();
        (void)existing->focus();
        return {};
    }

    auto [w, h] = panel_window_size(args.width, args.height);
    std::string script = panel_window_prefix(panel->href());
    script += page_scripts::page_script();
    auto window = app.window_builder(label, std::move(*address))
                      .title(default_window_title(args.title))
                      .inner_size(w, h)
                      .initialization_script(std::move(script))
                      .build();
    if (!window)
        return std::unexpected(window.error());
    (void)window->focus();
    return {};
}

shell::Result<void> open_app_window(const std::string& url)
{
    std::optional<weburl::Url> address;
    switch (check_panel_address(url, address)) {
    case PanelCheck::NoPanel:
        return std::unexpected(std::string("tolva_open_app_window: no panel address"));
    case PanelCheck::BadAddress:
        return std::unexpected(std::string("bad address"));
    case PanelCheck::Foreign:
        return std::unexpected(std::string("foreign host refused"));
    case PanelCheck::Ok:
        break;
    }
    char exe[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length < 0)
        return std::unexpected(system_error_text(errno));
    const std::string argv[] = {std::string(exe, static_cast<std::size_t>(length)), std::string(address->href())};
    return spawn_detached(argv, Output::Inherit);
}

}  // namespace rix
