// Windows: one GtkWindow holding one WebKitWebView under the same label.
//
// A `Window` is a cheap, copyable handle. Every operation may be called from
// any thread: on the GUI thread it runs at once; from another thread it is
// carried to the GUI thread and its result waited for (the GUI thread never
// waits for a worker, so this cannot deadlock). Once the window is gone,
// every operation fails with the text "window `<label>` is gone".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <weburl/url.hpp>

#include "shell/result.hpp"

// WebKitGTK's own declaration, so that callers of `with_webview` need not
// pull the WebKit headers in through this one.
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class App;
class Window;
namespace detail {
struct WindowState;
struct AppState;
}  // namespace detail

// A page the shell serves from the program's embedded assets, by its path
// in the asset table without the leading "/" ("index.html").
struct AppPage {
    std::string path;
};

// What a window's webview opens: a network address, or an embedded page.
using WebviewUrl = std::variant<weburl::Url, AppPage>;

enum class DragDrop {
    // The shell takes file drops and reports them as `WindowEvent::DragDrop`.
    Shell,
    // Drops are left to the page.
    Page,
};

struct WindowEvent {
    enum class Kind {
        Focused,         // `focused` tells whether the window now has the focus
        CloseRequested,  // the user or `close()` asked; the window then closes
        Destroyed,       // the window and its webview are gone
        Resized,
        Moved,
        DragDrop,        // files dropped (`paths`); only with DragDrop::Shell
    };
    Kind kind = Kind::Focused;
    bool focused = false;
    std::vector<std::string> paths;
};

// Runs on the GUI thread for each event of the window it is registered on.
using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;

class Window {
public:
    // The label of the window and of its webview.
    [[nodiscard]] const std::string& label() const;
    [[nodiscard]] App app() const;
    // Whether the window still exists (a snapshot; any thread).
    [[nodiscard]] bool is_alive() const;

    // Maps the window and raises it (no-op when shown).
    [[nodiscard]] Result<void> show() const;
    // Presents the window and gives its webview the keyboard focus.
    [[nodiscard]] Result<void> focus() const;
    [[nodiscard]] Result<void> set_fullscreen(bool on) const;
    [[nodiscard]] Result<void> maximize() const;
    [[nodiscard]] Result<void> unmaximize() const;
    // The size of the area inside the frame, in logical pixels. Fractions
    // are rounded to the nearest pixel; the window's minimum still applies.
    [[nodiscard]] Result<void> set_inner_size(double width, double height) const;
    // Centres the framed window on the work area of its monitor. A resize
    // or unmaximize asked for just before is still settling: the window is
    // centred again at the size it really gets (its minimum applies).
    [[nodiscard]] Result<void> center() const;
    [[nodiscard]] Result<void> set_decorations(bool on) const;
    // Asks the window to close, as the frame's close button does.
    [[nodiscard]] Result<void> close() const;
    // The address of the document the webview shows (the committed top-level
    // address; before the first commit, the one being loaded).
    [[nodiscard]] Result<std::string> url() const;
    // Loads `url` (http, https, the app scheme or about:blank only).
    [[nodiscard]] Result<void> navigate(const weburl::Url& url) const;
    // Clears all website data (cookies, storage, caches) of the shell's
    // data store, which all webviews share. From another thread the call
    // returns when the data is gone; on the GUI thread it returns once the
    // clear has started, and a `navigate` made before it ends is held back
    // until it has ended, so that the new page never sees the old data.
    [[nodiscard]] Result<void> clear_all_browsing_data() const;

    // Runs `fn` with the window's webview on the GUI thread and waits for
    // it. For hooks the shell does not wrap (settings, signals).
    [[nodiscard]] Result<void> with_webview(std::function<void(WebKitWebView*)> fn) const;

    // Registers `handler` for the window's events for the window's life.
    [[nodiscard]] Result<void> on_window_event(WindowEventHandler handler) const;

    friend bool operator==(const Window& a, const Window& b) { return a.state_ == b.state_; }

private:
    friend class App;
    friend struct detail::WindowState;
    friend struct detail::AppState;
    explicit Window(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::WindowState> state_;
};

// Settings of a new window. Unset settings keep the shell's defaults:
// title empty, inner size 800 by 600, no minimum, not maximized, visible,
// no init script, file drops taken by the shell.
class WindowBuilder {
public:
    // `label` names both the window and its webview: 1 to 128 ASCII
    // letters, digits and "-", "_", "/", ":"; unique among live windows.
    WindowBuilder(const App& app, std::string label, WebviewUrl page);

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    WindowBuilder& maximized(bool on);
    WindowBuilder& visible(bool on);
    // Injected into the top frame only, at the start of every document,
    // after the context's global API scripts.
    WindowBuilder& initialization_script(std::string script);
    WindowBuilder& drag_drop(DragDrop mode);

    // Creates the window (on the GUI thread; from another thread the build
    // is carried there and waited for). Fails with a text when the label is
    // invalid or taken, or when the event loop has ended.
    [[nodiscard]] Result<Window> build();

private:
    friend struct detail::AppState;
    std::shared_ptr<detail::AppState> app_;
    std::string label_;
    WebviewUrl page_;
    std::string title_;
    double width_ = 800, height_ = 600;
    std::optional<std::pair<double, double>> min_size_;
    bool maximized_ = false;
    bool visible_ = true;
    std::string init_script_;
    DragDrop drag_drop_ = DragDrop::Shell;
};

}  // namespace shell
