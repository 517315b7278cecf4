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

shell::Result<void> open_window(const shell::App& app, const OpenWindowArgs& args)
{
    std::optional<weburl::Url> address;
    switch (check_panel_address(args.url, &address)) {
    case PanelAddress::NoPanel:
        return std::unexpected(std::string("tolva_open_window: no panel address"));
    case PanelAddress::BadAddress:
        return std::unexpected(std::string("tolva_open_window: bad address"));
    case PanelAddress::Foreign:
        return std::unexpected(std::string("tolva_open_window: foreign host refused"));
    case PanelAddress::Ok:
        break;
    }

    std::string label = clean_panel_label(args.label);
    if (auto existing = app.window(label)) {
        (void)existing->show();
        (void)existing->focus();
        return {};
    }

    auto [w, h] = panel_window_size(args.width, args.height);
    // The panel's own address as the parser writes it, never the one opened.
    std::string script = panel_window_prefix(weburl::parse(PANEL_URL)->href());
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
    switch (check_panel_address(url, &address)) {
    case PanelAddress::NoPanel:
        return std::unexpected(std::string("tolva_open_app_window: no panel address"));
    case PanelAddress::BadAddress:
        return std::unexpected(std::string("bad address"));
    case PanelAddress::Foreign:
        return std::unexpected(std::string("foreign host refused"));
    case PanelAddress::Ok:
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
