#include "setup.hpp"

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include <page_scripts/page_script.hpp>
#include <shared_signin/ops.hpp>
#include <weburl/url.hpp>

#include "page_prefix.hpp"
#include "signout_watch.hpp"
#include "startup_signin.hpp"
#include "update_slot.hpp"
#include "webview_hooks.hpp"

namespace rix {

namespace {

bool starts_with_http(std::string_view text) { return text.starts_with("http"); }

[[noreturn]] void stop(std::string_view message)
{
    std::cerr << message << std::endl;
    std::abort();
}

}  // namespace

shell::Result<void> setup_app(shell::App& app, SetupArgs args)
{
    if (!app.state<UpdateSlot>())
        app.manage(UpdateSlot{});

    std::string page_address = start_shared_session(args.start_url);

    shell::WebviewUrl page = shell::AppPage{"index.html"};
    if (starts_with_http(page_address)) {
        auto url = weburl::parse(page_address);
        if (!url)
            stop("invalid start address: " + std::string(weburl::to_string(url.error())));
        page = std::move(*url);
    }

    std::string script = main_window_prefix(args.start_url, boot_language());
    script += page_scripts::page_script();

    auto main_window = app.window_builder("main", std::move(page))
                           .title(std::move(args.title))
                           .inner_size(1280, 800)
                           .min_inner_size(480, 360)
                           .maximized(true)
                           .visible(true)
                           .initialization_script(std::move(script))
                           .drag_drop(shell::DragDrop::Page)
                           .build();
    if (!main_window)
        return std::unexpected(main_window.error());

    (void)main_window->with_webview(enable_webrtc);
    if (starts_with_http(args.start_url)) {
        std::optional<std::string> expected_host;
        if (auto start = weburl::parse(args.start_url); start && start->has_host())
            expected_host = std::string(start->hostname());
        (void)main_window->with_webview(
            [&expected_host](WebKitWebView* webview) { connect_permission_request(expected_host, webview); });
    }

    if (shared_signin::shared_signin_enabled()) {
        shell::Window window = *main_window;
        (void)window.on_window_event(
            [start_url = args.start_url](const shell::Window& main, const shell::WindowEvent& event) {
                on_main_window_event(main, event, start_url);
            });
        try {
            std::thread(signin_watch_thread, window, args.start_url).detach();
        } catch (const std::system_error&) {
            stop("failed to spawn thread");
        }
    }
    return {};
}

}  // namespace rix
