// The shared state behind `App` and `Window` handles. GUI-thread-only
// members are marked; everything else is guarded by the mutex next to it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "gobject.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace shell::detail {

// The app scheme: pages the shell serves from the embedded assets.
inline constexpr const char* kAppScheme = "appshell";
inline constexpr const char* kAppHost = "localhost";
// The name of the one script message handler of every webview.
inline constexpr const char* kMessageHandler = "tolvaShell";

struct AppState;

struct WindowState {
    std::weak_ptr<AppState> app;
    std::string label;
    std::atomic<bool> alive{true};

    // GUI thread only.
    GPtr<GtkWindow> window;
    GPtr<WebKitWebView> webview;
    GPtr<WebKitUserContentManager> content;
    std::string committed_uri;
    bool provisional = false;
    bool fullscreen = false;
    bool maximized = false;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    DragDrop drag_drop = DragDrop::Shell;
    std::vector<WindowEventHandler> handlers;
    gint64 keep_centred_until = 0;  // monotonic µs; re-centre on resizes until then
    int clears_pending = 0;
    std::optional<std::string> held_navigation;

    [[nodiscard]] Window handle(const std::shared_ptr<WindowState>& self) const { return Window(self); }
    [[nodiscard]] std::string gone_text() const { return "window `" + label + "` is gone"; }
    // The address the committed document was loaded from.
    [[nodiscard]] std::string current_uri() const;
    void emit_event(const std::shared_ptr<WindowState>& self, const WindowEvent& event);
};

struct Listener {
    std::string webview;
    std::string event;
    std::uint64_t id;
};

struct AppState : std::enable_shared_from_this<AppState> {
    AppContext context;
    InvokeHandler handler;
    SetupFn setup;
    std::string key;
    std::unique_ptr<Runtime> runtime;

    mutable std::mutex queue_mutex;
    std::deque<std::move_only_function<void(bool)>> queue;
    bool loop_ended = false;
    bool drain_scheduled = false;

    [[nodiscard]] bool loop_has_ended() const {
        std::lock_guard lock(queue_mutex);
        return loop_ended;
    }

    mutable std::mutex windows_mutex;
    std::vector<std::shared_ptr<WindowState>> windows;

    std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    // GUI thread only.
    GMainLoop* loop = nullptr;
    std::optional<int> exit_code;
    bool setup_done = false;
    bool running = false;
    GPtr<WebKitWebContext> web_context;
    GPtr<WebKitWebsiteDataManager> data_manager;
    std::vector<Listener> listeners;

    [[nodiscard]] App handle() { return App(shared_from_this()); }
    // Queues `fn` for the GUI thread; runs `fn(false)` here when the loop
    // has ended.
    void post(std::move_only_function<void(bool)> fn);
    void drain();
    void request_quit(int code);
    [[nodiscard]] std::shared_ptr<WindowState> find_window(std::string_view label) const;
    [[nodiscard]] Result<Window> create_window(WindowBuilder& builder);
    void forget_window(const WindowState* window);

    // Events to pages (GUI thread).
    // `target` none: every webview.
    void deliver(const std::optional<std::string>& target, std::string_view event, const Json& payload);
    void drop_listeners(std::string_view webview);
};

// How long after `center()` a resize still re-centres the window.
inline constexpr gint64 kCentreSettleMicros = 1'000'000;
// Centres the framed window on its monitor's work area as it is now.
bool centre_now(WindowState& window);

// Whether the calling thread is the GUI thread.
[[nodiscard]] bool on_main_thread();

// Runs `fn` on the GUI thread and waits for its result: at once when
// called there.
template <class F>
auto on_main(AppState& app, F fn) -> MainResult<std::invoke_result_t<F&>> {
    // Here: no future, no queue.
    if (on_main_thread()) return main_result(fn, !app.loop_has_ended());
    return app.handle().run_on_main(std::move(fn)).get();
}

// The bridge (bridge.cpp): connects the message handler of a new webview.
void connect_bridge(AppState& app, WindowState& window);
// The scripts every webview gets at document start, in order.
void add_document_start_scripts(AppState& app, WebKitUserContentManager* content, std::string_view init_script);

// The app scheme (scheme.cpp).
void register_app_scheme(AppState& app, WebKitWebContext* context);
[[nodiscard]] std::string app_page_uri(std::string_view path);

}  // namespace shell::detail
