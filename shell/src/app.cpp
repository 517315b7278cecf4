#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app_state.hpp"
#include "bridge_key.hpp"
#include "data_dirs.hpp"

namespace shell {

namespace detail {

namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean drain_source(gpointer data) {
    (*static_cast<std::shared_ptr<AppState>*>(data))->drain();
    return G_SOURCE_REMOVE;
}

void free_app_ref(gpointer data) { delete static_cast<std::shared_ptr<AppState>*>(data); }

std::optional<std::string> env_get(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void AppState::post(std::move_only_function<void(bool)> fn) {
    bool schedule = false;
    {
        std::unique_lock lock(queue_mutex);
        if (loop_ended) {
            lock.unlock();
            fn(false);
            return;
        }
        queue.push_back(std::move(fn));
        if (!drain_scheduled) drain_scheduled = schedule = true;
    }
    // g_idle_add wakes the main context from any thread.
    if (schedule)
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, new std::shared_ptr<AppState>(shared_from_this()),
                        free_app_ref);
}

void AppState::drain() {
    std::deque<std::move_only_function<void(bool)>> batch;
    {
        std::lock_guard lock(queue_mutex);
        batch.swap(queue);
        drain_scheduled = false;
    }
    for (auto& fn : batch) {
        try {
            fn(true);
        } catch (...) {
            // Queued work comes from any thread; none of it may unwind
            // into the main loop.
        }
        fn = nullptr;
    }
}

void AppState::request_quit(int code) {
    if (!exit_code) exit_code = code;
    if (loop) g_main_loop_quit(loop);
}

std::shared_ptr<WindowState> AppState::find_window(std::string_view label) const {
    std::lock_guard lock(windows_mutex);
    for (const auto& w : windows)
        if (w->label == label) return w;
    return nullptr;
}

void AppState::forget_window(const WindowState* window) {
    bool none_left = false;
    {
        std::lock_guard lock(windows_mutex);
        std::erase_if(windows, [&](const auto& w) { return w.get() == window; });
        none_left = windows.empty();
    }
    drop_listeners(window->label);
    // The last window closing ends the program, but not while setup is
    // still building the first one.
    if (none_left && setup_done) request_quit(0);
}

}  // namespace detail

using detail::AppState;

const AppContext& App::context() const { return state_->context; }
Runtime& App::runtime() const { return *state_->runtime; }

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(state_->state_mutex);
    return state_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
    std::lock_guard lock(state_->state_mutex);
    auto it = state_->states.find(type);
    return it == state_->states.end() ? nullptr : it->second;
}

std::optional<Window> App::window(std::string_view label) const {
    if (auto w = state_->find_window(label)) return Window(w);
    return std::nullopt;
}

std::vector<Window> App::windows() const {
    std::lock_guard lock(state_->windows_mutex);
    std::vector<Window> out;
    for (const auto& w : state_->windows) out.push_back(Window(w));
    return out;
}

namespace {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

namespace {

Result<void> emit_event(const std::shared_ptr<AppState>& state, std::optional<std::string> target,
                        std::string_view event, const Json& payload) {
    if (!valid_event_name(event)) return std::unexpected("invalid event name `" + std::string(event) + "`");
    bool delivered = true;
    state->post([s = state, target = std::move(target), event = std::string(event), payload,
                  &delivered](bool run) mutable {
        if (run)
            s->deliver(target, event, payload);
        else
            delivered = false;  // runs on the caller's thread, before post returns
    });
    if (!delivered) return std::unexpected(std::string("the event loop has ended"));
    return {};
}

}  // namespace

Result<void> App::emit(std::string_view event, const Json& payload) const {
    return emit_event(state_, std::nullopt, event, payload);
}

Result<void> App::emit_to(std::string_view target, std::string_view event, const Json& payload) const {
    if (target.empty()) return std::unexpected(std::string("no target webview"));
    return emit_event(state_, std::string(target), event, payload);
}

Result<void> App::exit(int code) const {
    bool delivered = true;
    state_->post([s = state_, code, &delivered](bool run) {
        if (run)
            s->request_quit(code);
        else
            delivered = false;
    });
    if (!delivered) return std::unexpected(std::string("the event loop has ended"));
    return {};
}

void App::exit_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

bool App::post(std::move_only_function<void()> fn) const {
    bool ran = true;
    state_->post([fn = std::move(fn), &ran](bool run) mutable {
        if (run)
            fn();
        else
            ran = false;
    });
    return ran;
}

void App::post_or_cancel(std::move_only_function<void(bool run)> fn) const {
    if (detail::on_main_thread()) {
        fn(!state_->loop_has_ended());
        return;
    }
    state_->post(std::move(fn));
}

bool App::is_main_thread() { return detail::on_main_thread(); }

int App::run_until_exit() const {
    AppState& s = *state_;
    if (!detail::on_main_thread()) detail::stop("the event loop must run on the thread that built the app");
    if (s.setup) {
        App self(state_);
        auto setup = std::move(s.setup);
        s.setup = nullptr;
        if (auto r = setup(self); !r) detail::stop("Failed to setup app: " + r.error());
    }
    s.setup_done = true;
    if (!s.exit_code) {
        s.running = true;
        g_main_loop_run(s.loop);
        s.running = false;
    }
    std::deque<std::move_only_function<void(bool)>> left;
    {
        std::lock_guard lock(s.queue_mutex);
        s.loop_ended = true;
        left.swap(s.queue);
    }
    for (auto& fn : left) fn(false);
    return s.exit_code.value_or(0);
}

void App::run() const { exit_now(run_until_exit()); }

AppBuilder::AppBuilder(AppContext context) : context_(std::move(context)) {}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupFn setup) {
    setup_ = std::move(setup);
    return *this;
}

Result<App> AppBuilder::build() {
    auto key = detail::draw_bridge_key();
    if (!key) detail::stop("failed to draw the command bridge key: " + key.error());

    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        detail::stop(std::string("Failed to initialize gtk backend!: cannot open display ") +
                     (display ? display : "(DISPLAY is not set)"));
    }
    detail::g_main_thread.store(std::this_thread::get_id());

    auto dirs = detail::website_data_dirs(context_.config.identifier, detail::env_get);
    if (!dirs) return std::unexpected(dirs.error());
    for (const auto* dir : {&dirs->data, &dirs->cache}) {
        if (g_mkdir_with_parents(dir->c_str(), 0700) != 0)
            return std::unexpected("cannot create " + *dir + ": " + g_strerror(errno));
    }

    auto state = std::make_shared<AppState>();
    state->key = std::move(*key);
    state->context = std::move(context_);
    state->handler = std::move(handler_);
    state->setup = std::move(setup_);
    state->runtime = std::make_unique<Runtime>();
    state->loop = g_main_loop_new(nullptr, FALSE);
    if (state->context.assets) state->context.assets->prepare();

    state->data_manager = detail::GPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", dirs->data.c_str(), "base-cache-directory", dirs->cache.c_str(), nullptr));
    // Cookies live in memory only unless given a file.
    g_autofree gchar* cookies = g_build_filename(dirs->data.c_str(), "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(state->data_manager.get()),
                                                 cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    state->web_context = detail::GPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(state->data_manager.get()));
    // Web processes run remote pages: keep them in WebKit's sandbox, which
    // this API version leaves off unless asked before the first webview.
    webkit_web_context_set_sandbox_enabled(state->web_context.get(), TRUE);
    detail::register_app_scheme(*state, state->web_context.get());

    const Icon& icon = state->context.default_window_icon;
    if (icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
        // The pixels are a constant of the program: no copy, no destroy.
        detail::GPtr<GdkPixbuf> pixbuf = detail::GPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
        gtk_window_set_default_icon(pixbuf.get());
    }
    return App(std::move(state));
}

}  // namespace shell
