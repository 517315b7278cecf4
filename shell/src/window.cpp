/*
 * Creates GTK windows with their web views, turns toolkit signals into window events and carries
 * out calls made on Window handles. WindowBuilder collects options, and its build runs
 * AppState::create_window on the GUI thread. The signal callbacks get the raw WindowState, keep
 * its flags and address current and tell handlers through emit_event. Calls that act on a window
 * go through window_op, which moves them to the GUI thread and fails once the window is gone.
 * on_destroy ends all this: it disconnects the callbacks before it releases the widgets.
 */
#include <cmath>
#include <future>

#include "app_state.hpp"

namespace shell {

using detail::AppState;
using detail::GPtr;
using detail::WindowState;

namespace detail {

// The committed address comes first because the view's own address may already be that of a load
// still under way. The view is asked only until a first document commits.
std::string WindowState::current_uri() const {
    if (!committed_uri.empty()) return committed_uri;
    if (webview) {
        if (const char* uri = webkit_web_view_get_uri(webview.get())) return uri;
    }
    return {};
}

// A handler registered during the loop first hears the next event.
void WindowState::emit_event(const std::shared_ptr<WindowState>& self, const WindowEvent& event) {
    // A handler may register another one; iterate over a copy.
    auto current = handlers;
    Window window = handle(self);
    for (auto& h : current) h(window, event);
}

namespace {

constexpr std::size_t kMaxLabel = 128;

WindowEvent event_of(WindowEvent::Kind kind) {
    WindowEvent e;
    e.kind = kind;
    return e;
}

// The plain range comparisons do not depend on the locale, and each byte of a non-ASCII letter
// fails them. The limit counts bytes and is repeated in create_window's error text.
bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabel) return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '/' || c == ':';
        if (!ok) return false;
    }
    return true;
}

// Rounds to a size GTK accepts: 799.6 gives 800, 0.3 gives 1 and 250000 gives 100000. NaN and
// infinity give 1, as they have no integer value to round to.
int to_pixels(double v) {
    if (!std::isfinite(v)) return 1;
    return static_cast<int>(std::clamp(std::lround(v), 1L, 100000L));
}

// Signal handlers get the WindowState as user data; they are disconnected
// by that data when the window is destroyed, before the state can go.
std::shared_ptr<WindowState> self_of(WindowState* s) {
    // Going through the app yields an owning pointer, which keeps the state alive while a callback
    // runs. Null means the app is gone or knows no window by this label, and callers then do
    // nothing.
    auto app = s->app.lock();
    return app ? app->find_window(s->label) : nullptr;
}

// The last step of a window's life. self holds the state through the whole function, even after
// forget_window.
void on_destroy(GtkWidget*, gpointer data) {
    auto* raw = static_cast<WindowState*>(data);
    auto self = self_of(raw);
    if (!self) return;
    // Cleared before the event goes out, so a handler that calls an operation on this window gets
    // an error instead of reaching a widget being destroyed.
    self->alive = false;
    self->emit_event(self, event_of(WindowEvent::Kind::Destroyed));
    // A handler that captured a Window holds the state that holds the handler; clearing the list
    // breaks that circle.
    self->handlers.clear();
    // The callbacks must be disconnected while the widgets are still held: another reference could
    // keep a widget alive and let it signal with a pointer to a freed state.
    if (self->window) g_signal_handlers_disconnect_by_data(self->window.get(), raw);
    if (self->webview) g_signal_handlers_disconnect_by_data(self->webview.get(), raw);
    if (self->content) {
        g_signal_handlers_disconnect_by_data(self->content.get(), raw);
        webkit_user_content_manager_unregister_script_message_handler(self->content.get(), kMessageHandler);
    }
    self->content.reset();
    self->webview.reset();
    self->window.reset();
    if (auto app = self->app.lock()) app->forget_window(raw);
}

// Tells handlers of the request but gives them no veto: after FALSE, GTK goes on to destroy the
// window and on_destroy follows.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto self = self_of(static_cast<WindowState*>(data)))
        self->emit_event(self, event_of(WindowEvent::Kind::CloseRequested));
    return FALSE;  // let it close
}

// Connected to both focus-in and focus-out; the event's own field tells which one it is.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    if (auto self = self_of(static_cast<WindowState*>(data))) {
        self->focused = event->in != 0;
        WindowEvent e = event_of(WindowEvent::Kind::Focused);
        e.focused = self->focused;
        self->emit_event(self, e);
    }
    return FALSE;
}

// The one place here that sets these four flags. They follow what the window manager reports, not
// what was asked for, so they can lag behind a call such as maximize.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* s = static_cast<WindowState*>(data);
    s->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    s->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s->always_on_top = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
    return FALSE;
}

}  // namespace

// Centres the window in the monitor's work area, which leaves out panels. Returns false only when
// no monitor can be found. Must run on the GUI thread with the window alive.
bool centre_now(WindowState& s) {
    GtkWindow* win = s.window.get();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    // Not realized yet, so there is no frame to measure: GTK is told to centre the window when it
    // is placed.
    if (gdk == nullptr) {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        return true;
    }
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    // The monitor lookup can come back empty, so the primary monitor stands in.
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return false;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    // The frame includes the title bar. A work area at y 30 of 1920 by 1050 and a frame of 800 by
    // 600 give x = 560 and y = 30 + 225 = 255. A frame larger than the area gives a negative
    // offset, so it overhangs equally on both sides.
    gtk_window_move(win, area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2);
    return true;
}

namespace {

// The position and size last reported for a window, kept so that on_configure can tell a move from
// a resize.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto self = self_of(static_cast<WindowState*>(data));
    if (!self) return FALSE;
    static_assert(sizeof(Geometry) > 0);
    auto* last = static_cast<Geometry*>(g_object_get_data(G_OBJECT(self->window.get()), "shell-geometry"));
    if (last == nullptr) return FALSE;
    // The record starts as zeros, so a first report of 800 by 600 at 100, 50 counts as both a
    // resize and a move.
    bool resized = last->width != event->width || last->height != event->height;
    bool moved = last->x != event->x || last->y != event->y;
    *last = Geometry{event->x, event->y, event->width, event->height};
    // center() opens this time span. The new size is already recorded above, so the configure
    // event caused by the move itself does not count as a resize and cannot centre again.
    if (resized && !self->maximized && !self->fullscreen && g_get_monotonic_time() < self->keep_centred_until)
        centre_now(*self);
    if (resized) self->emit_event(self, event_of(WindowEvent::Kind::Resized));
    if (moved) self->emit_event(self, event_of(WindowEvent::Kind::Moved));
    return FALSE;
}

// Tracks which document is on show. From start to commit the load is provisional and committed_uri
// keeps the old document's address.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* s = static_cast<WindowState*>(data);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            s->provisional = true;
            break;
        case WEBKIT_LOAD_COMMITTED: {
            s->provisional = false;
            const char* uri = webkit_web_view_get_uri(view);
            s->committed_uri = uri ? uri : "";
            // A new document: the old one's event listeners are gone.
            if (auto app = s->app.lock()) app->drop_listeners(s->label);
            break;
        }
        case WEBKIT_LOAD_REDIRECTED:
            break;
        // A load that fails before it commits also ends here. Clearing the flag lets
        // on_uri_changed work again, and committed_uri still names the page that stayed.
        case WEBKIT_LOAD_FINISHED:
            s->provisional = false;
            break;
    }
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* s = static_cast<WindowState*>(data);
    // While a load is provisional the address is the one being requested,
    // not the document's; only same-document changes count.
    if (s->provisional) return;
    // Reached for changes within one document, such as a new fragment or history.pushState, which
    // bring no commit.
    const char* uri = webkit_web_view_get_uri(view);
    s->committed_uri = uri ? uri : "";
}

// Claims a drop that offers a URI list and asks for its data, which arrives in on_drag_data. FALSE
// for other drops leaves them to the web view.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* s = static_cast<WindowState*>(data);
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) {
            // Marks the data now requested as belonging to a drop, as the web view may ask for
            // drag data for its own use and the same signal delivers both.
            g_object_set_data(G_OBJECT(widget), "shell-dropping", GINT_TO_POINTER(1));
            gtk_drag_get_data(widget, context, uri_list, time);
            (void)s;
            return TRUE;  // the shell takes the drop; the page does not see it
        }
    }
    return FALSE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
    // Not the drop claimed above: the web view's own handler gets the data.
    if (!g_object_get_data(G_OBJECT(widget), "shell-dropping")) return;
    g_object_set_data(G_OBJECT(widget), "shell-dropping", nullptr);
    // Keeps the web view's own handler from treating the same data as a drop on the page.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    WindowEvent e = event_of(WindowEvent::Kind::DragDrop);
    g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
    for (gchar** u = uris; u && *u; ++u) {
        // Gives null for a URI that is not a local file, and such entries are skipped. The event
        // may therefore carry fewer paths than the drop had items, or none.
        g_autofree gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path) e.paths.emplace_back(path);
    }
    // The drag source gets its answer before the handlers run, so a slow handler does not hold it
    // up. The FALSE says that the source must not delete its data.
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (auto self = self_of(static_cast<WindowState*>(data))) self->emit_event(self, e);
}

void free_geometry(gpointer p) { delete static_cast<Geometry*>(p); }

}  // namespace

// Runs on the GUI thread, where build sends it. Every check that can fail comes before the first
// widget is made, so a refusal leaves nothing to undo.
Result<Window> AppState::create_window(WindowBuilder& b) {
    if (loop_has_ended()) return std::unexpected(std::string("the event loop has ended"));
    if (!valid_label(b.label_))
        return std::unexpected("invalid window label `" + b.label_ +
                               "`: use 1 to 128 ASCII letters, digits, '-', '_', '/' or ':'");
    if (find_window(b.label_)) return std::unexpected("a window labelled `" + b.label_ + "` already exists");

    std::string uri;
    if (const auto* url = std::get_if<weburl::Url>(&b.page_)) {
        // The blank page is compared as a whole address, so no other about: address gets through.
        if (url->scheme() != "https" && url->scheme() != "http" && url->href() != "about:blank")
            return std::unexpected("a window can open only http and https addresses, not `" +
                                   std::string(url->scheme()) + ":`");
        uri = url->href();
    } else {
        uri = app_page_uri(std::get<AppPage>(b.page_).path);
    }

    auto state = std::make_shared<WindowState>();
    // A weak link: the app's list owns the states, and a strong one back would keep both alive for
    // ever.
    state->app = weak_from_this();
    state->label = b.label_;
    state->drag_drop = b.drag_drop_;

    state->content = GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The scripts go into the content manager before the view exists, so they are in place for the
    // first document.
    add_document_start_scripts(*this, state->content.get(), b.init_script_);

    // The context and content manager can be set only at construction, hence g_object_new. A new
    // view has a floating reference, which ref_sink takes over.
    state->webview = GPtr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager", state->content.get(),
        nullptr)));
    // GTK itself owns a new toplevel window, so a reference is added here and not sunk.
    state->window = GPtr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* win = state->window.get();
    GtkWidget* view = GTK_WIDGET(state->webview.get());

    gtk_window_set_title(win, b.title_.c_str());
    gtk_window_set_default_size(win, to_pixels(b.width_), to_pixels(b.height_));
    // Set on the view, so the minimum applies to the page area and not to the title bar around it.
    if (b.min_size_) gtk_widget_set_size_request(view, to_pixels(b.min_size_->first), to_pixels(b.min_size_->second));
    gtk_container_add(GTK_CONTAINER(win), view);
    // Freed by GObject together with the window. It is set before configure-event is connected,
    // and on_configure ignores events without it.
    g_object_set_data_full(G_OBJECT(win), "shell-geometry", new Geometry{}, free_geometry);

    WindowState* raw = state.get();
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), raw);
    // In the other mode neither signal is connected, and drops reach the web view unchanged.
    if (b.drag_drop_ == DragDrop::Shell) {
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), raw);
    }
    connect_bridge(*this, *state);

    {
        // Listed before anything is shown or loaded, because callbacks that use self_of find the
        // state through the app. A focus or configure event before this point would be lost.
        std::lock_guard lock(windows_mutex);
        windows.push_back(state);
    }
    // Asked for before the window is shown, so that it can appear maximized at once.
    if (b.maximized_) gtk_window_maximize(win);
    // Showing a window does not show its child, so the view is shown by itself. The page loads
    // even when the window stays hidden.
    gtk_widget_show(view);
    webkit_web_view_load_uri(state->webview.get(), uri.c_str());
    if (b.visible_) gtk_widget_show(GTK_WIDGET(win));
    return state->handle(state);
}

}  // namespace detail

// ---- WindowBuilder ----

WindowBuilder::WindowBuilder(const App& app, std::string label, WebviewUrl page)
    : app_(app.state_), label_(std::move(label)), page_(std::move(page)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
    title_ = std::move(title);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    width_ = width;
    height_ = height;
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    min_size_ = std::pair{width, height};
    return *this;
}
WindowBuilder& WindowBuilder::maximized(bool on) {
    maximized_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::visible(bool on) {
    visible_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
    init_script_ = std::move(script);
    return *this;
}
WindowBuilder& WindowBuilder::drag_drop(DragDrop mode) {
    drag_drop_ = mode;
    return *this;
}

// The lambda uses the builder by pointer, which holds because on_main hands back the lambda's
// result and so returns only after it has run. Each build needs a label not in use, so a second
// build of the same builder fails while the first window lives.
Result<Window> WindowBuilder::build() {
    auto app = app_;
    return detail::on_main(*app, [this, app]() { return app->create_window(*this); });
}

// ---- Window ----

namespace {

// Runs `fn(state)` on the GUI thread while the window lives.
template <class F>
auto window_op(const std::shared_ptr<WindowState>& s, F fn) -> std::invoke_result_t<F&, WindowState&> {
    using R = std::invoke_result_t<F&, WindowState&>;
    // An early answer that spares the trip to the GUI thread. It is not enough alone, as the
    // window can be destroyed before the lambda gets its turn, so the lambda checks again.
    auto app = s->app.lock();
    if (!app || !s->alive) return R(std::unexpected(s->gone_text()));
    // The captured s keeps the state alive while the lambda waits. R must be a Result type, since
    // the failures are built from std::unexpected.
    return detail::on_main(*app, [s, fn = std::move(fn)]() mutable -> R {
        if (!s->alive || !s->window) return R(std::unexpected(s->gone_text()));
        return fn(*s);
    });
}

// Travels as the user data of one clear; on_cleared takes ownership and deletes it. The weak link
// lets a closed window's state go while the clear still runs.
struct ClearRequest {
    std::weak_ptr<WindowState> window;
    std::shared_ptr<std::promise<Result<void>>> done;  // null on the GUI thread
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ClearRequest> request(static_cast<ClearRequest*>(data));
    g_autoptr(GError) error = nullptr;
    gboolean ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    // The window may have gone while the clear ran.
    if (auto s = request->window.lock()) {
        // Only the last of several clears releases the navigation: with two pending, the first
        // leaves 1 and loads nothing. The page thus does not start loading while its data is still
        // being deleted.
        if (--s->clears_pending == 0 && s->held_navigation) {
            std::string uri = std::move(*s->held_navigation);
            s->held_navigation.reset();
            if (s->alive && s->webview) webkit_web_view_load_uri(s->webview.get(), uri.c_str());
        }
    }
    if (request->done) {
        if (ok)
            request->done->set_value({});
        else
            request->done->set_value(std::unexpected(std::string(error ? error->message : "clearing failed")));
    }
}

}  // namespace

const std::string& Window::label() const { return state_->label; }

App Window::app() const {
    auto app = state_->app.lock();
    return App(app);
}

bool Window::is_alive() const { return state_->alive; }

// A minimized window already counts as visible to GTK, so showing it alone would not bring it
// back.
Result<void> Window::show() const {
    return window_op(state_, [](WindowState& s) -> Result<void> {
        gtk_widget_show(GTK_WIDGET(s.window.get()));
        if (s.minimized) gtk_window_deiconify(s.window.get());
        return {};
    });
}

// Raises the window and then gives the view the keyboard focus, so that typing goes to the page.
Result<void> Window::focus() const {
    return window_op(state_, [](WindowState& s) -> Result<void> {
        gtk_window_present_with_time(s.window.get(), GDK_CURRENT_TIME);
        gtk_widget_grab_focus(GTK_WIDGET(s.webview.get()));
        return {};
    });
}

// Only asks the window manager. Success means the request was made; the fullscreen flag follows
// when on_window_state hears of the change.
Result<void> Window::set_fullscreen(bool on) const {
    return window_op(state_, [on](WindowState& s) -> Result<void> {
        if (on)
            gtk_window_fullscreen(s.window.get());
        else
            gtk_window_unfullscreen(s.window.get());
        return {};
    });
}

Result<void> Window::maximize() const {
    return window_op(state_, [](WindowState& s) -> Result<void> {
        gtk_window_maximize(s.window.get());
        return {};
    });
}

Result<void> Window::unmaximize() const {
    return window_op(state_, [](WindowState& s) -> Result<void> {
        gtk_window_unmaximize(s.window.get());
        return {};
    });
}

// Refuses sizes that to_pixels would quietly turn into 1, such as NaN or -5. A small positive size
// such as 0.3 passes and becomes 1.
Result<void> Window::set_inner_size(double width, double height) const {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return std::unexpected(std::string("invalid window size"));
    return window_op(state_, [width, height](WindowState& s) -> Result<void> {
        gtk_window_resize(s.window.get(), detail::to_pixels(width), detail::to_pixels(height));
        return {};
    });
}

// Centres at once and then lets on_configure repeat it for later resizes until the deadline. When
// no monitor is found the call fails and sets no deadline.
Result<void> Window::center() const {
    return window_op(state_, [](WindowState& s) -> Result<void> {
        if (!detail::centre_now(s)) return std::unexpected(std::string("the window is on no monitor"));
        // A resize or unmaximize asked for just before has not reached the
        // screen yet, and the window's minimum may change the size asked
        // for: centre again at the size the window really gets.
        s.keep_centred_until = g_get_monotonic_time() + detail::kCentreSettleMicros;
        return {};
    });
}

Result<void> Window::set_decorations(bool on) const {
    return window_op(state_, [on](WindowState& s) -> Result<void> {
        gtk_window_set_decorated(s.window.get(), on);
        return {};
    });
}

// Takes the same path as the user's close button: CloseRequested goes out first, then Destroyed.
Result<void> Window::close() const {
    return window_op(state_, [](WindowState& s) -> Result<void> {
        gtk_window_close(s.window.get());
        return {};
    });
}

Result<std::string> Window::url() const {
    return window_op(state_, [](WindowState& s) -> Result<std::string> { return s.current_uri(); });
}

// Unlike the builder's address check, this one also lets the app scheme through, so a window can
// return to the program's own pages.
Result<void> Window::navigate(const weburl::Url& url) const {
    // A javascript: or data: address would run or show text chosen by
    // whoever made it, in the context of the page shown now.
    if (url.scheme() != "https" && url.scheme() != "http" && url.scheme() != detail::kAppScheme &&
        url.href() != "about:blank")
        return std::unexpected("cannot navigate to a `" + std::string(url.scheme()) + ":` address");
    std::string uri(url.href());
    return window_op(state_, [uri = std::move(uri)](WindowState& s) -> Result<void> {
        // While data is being cleared the address is kept for on_cleared to load. A later call
        // replaces the earlier one, so only the last address is loaded.
        if (s.clears_pending > 0)
            s.held_navigation = uri;
        else
            webkit_web_view_load_uri(s.webview.get(), uri.c_str());
        return {};
    });
}

// Off the GUI thread this waits for the result. On the GUI thread it returns once the clear has
// started, because waiting there would block the loop that has to deliver on_cleared. The data
// manager belongs to the app, so the clear covers all windows that share it.
Result<void> Window::clear_all_browsing_data() const {
    const bool wait = !detail::on_main_thread();
    auto done = wait ? std::make_shared<std::promise<Result<void>>>() : nullptr;
    auto started = window_op(state_, [done, self = state_](WindowState& s) -> Result<void> {
        auto app = s.app.lock();
        if (!app) return std::unexpected(s.gone_text());
        // Counted before the clear starts, so a navigation that comes next is held back.
        ++s.clears_pending;
        webkit_website_data_manager_clear(app->data_manager.get(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                          new ClearRequest{self, done});
        return {};
    });
    if (!started || !wait) return started;
    // Safe to fetch this late: a result already set stays in the promise. After a timeout the
    // request still holds the promise, so a late set_value has somewhere to go.
    auto future = done->get_future();
    // The loop may end before the clear does; do not wait for ever then.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::unexpected(std::string("clearing browsing data timed out"));
    return future.get();
}

// Runs fn on the GUI thread. The pointer is good for the length of the call; code that keeps it
// longer needs its own reference.
Result<void> Window::with_webview(std::function<void(WebKitWebView*)> fn) const {
    return window_op(state_, [fn = std::move(fn)](WindowState& s) -> Result<void> {
        fn(s.webview.get());
        return {};
    });
}

// Added on the GUI thread, where the signal callbacks also read and clear the list, so it needs no
// lock. Handlers stay until the window is destroyed.
Result<void> Window::on_window_event(WindowEventHandler handler) const {
    return window_op(state_, [handler = std::move(handler)](WindowState& s) mutable -> Result<void> {
        s.handlers.push_back(std::move(handler));
        return {};
    });
}

// Looks the window up by the calling view's label at the time of the call, so it fails if that
// window has closed since the command was sent.
Result<Window> Invoke::window() const {
    if (auto w = app_.window(webview_label_)) return *w;
    return std::unexpected("command " + command_ + ": the calling webview has no window");
}

}  // namespace shell
