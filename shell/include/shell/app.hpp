// The application: the GTK main loop on the main thread, the windows by
// label, managed state, events to pages, and the exit.
//
// `App` is a cheap, copyable handle; copies share one application. Every
// member may be called from any thread unless it says otherwise.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "shell/context.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

namespace shell {

class Invoke;

// The program's handler of every page command that passed the access check
// and is not a built-in plugin command. Returns false when it does not know
// the command (it has then dropped the call; the shell rejects it with
// "Command <name> not found"); true when it took charge of the reply.
// Called on the GUI thread.
using InvokeHandler = std::function<bool(Invoke&&)>;

// Run once on the GUI thread when the event loop starts, before any window
// exists. An error stops the program with "Failed to setup app: <text>".
using SetupFn = std::move_only_function<Result<void>(App&)>;

namespace detail {
template <class R>
struct MainResultOf {
    using type = Result<R>;
};
template <class T>
struct MainResultOf<Result<T>> {
    using type = Result<T>;
};
}  // namespace detail

// The result of a function run on the GUI thread: its own result when that
// is already a `Result`, else its value wrapped in one. The error is
// "the event loop has ended" when the function could not run.
template <class R>
using MainResult = typename detail::MainResultOf<R>::type;

namespace detail {
// `fn`'s result as a MainResult, or why it has none: `run` false when the
// loop has ended. Nothing unwinds out of it.
template <class F>
auto main_result(F& fn, bool run) -> MainResult<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Out = MainResult<R>;
    if (!run) return std::unexpected(std::string("the event loop has ended"));
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return Out{};
        } else {
            return Out(fn());
        }
    } catch (...) {
        return std::unexpected(std::string("the function run on the GUI thread failed"));
    }
}
}  // namespace detail

class App {
public:
    [[nodiscard]] const AppContext& context() const;
    [[nodiscard]] Runtime& runtime() const;

    // Managed state, one value per type, for the program's life. `manage`
    // returns false (and drops `value`) when a value of that type exists.
    // The stored value is shared between threads: it guards itself.
    template <class T>
    bool manage(T value) const {
        return manage_any(typeid(T), std::make_shared<T>(std::move(value)));
    }
    // As `manage`, constructing the value in place (for types that cannot
    // move, such as one holding a mutex).
    template <class T, class... A>
    bool manage_emplace(A&&... args) const {
        if (state_any(typeid(T))) return false;
        return manage_any(typeid(T), std::make_shared<T>(std::forward<A>(args)...));
    }
    // The managed value of type T; null when none was registered.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(typeid(T)));
    }

    // The live window with this label.
    [[nodiscard]] std::optional<Window> window(std::string_view label) const;
    // Every live window, in creation order.
    [[nodiscard]] std::vector<Window> windows() const;
    [[nodiscard]] WindowBuilder window_builder(std::string label, WebviewUrl page) const {
        return WindowBuilder(*this, std::move(label), std::move(page));
    }

    // Delivers `event` with `payload` to every page listener of that event,
    // in every webview (`emit`) or in the webview labelled `target`
    // (`emit_to`). Does not wait. Fails when the event loop has ended.
    [[nodiscard]] Result<void> emit(std::string_view event, const Json& payload) const;
    [[nodiscard]] Result<void> emit_to(std::string_view target, std::string_view event,
                                       const Json& payload) const;

    // Asks the event loop to end with `code`; the process then exits with
    // it. Wakes the loop. Fails when the loop has ended already (the caller
    // may then end the process itself with `exit_now`).
    [[nodiscard]] Result<void> exit(int code) const;
    // Flushes the standard streams and ends the process with `code` at
    // once, without running static destructors (other threads may still be
    // using shared objects).
    [[noreturn]] static void exit_now(int code);

    // Runs `fn` on the GUI thread. On the GUI thread it runs at once and the
    // future is ready on return; from another thread it is queued and the
    // loop woken. Never wait on the future from the GUI thread for work
    // posted by another thread.
    template <class F>
    [[nodiscard]] auto run_on_main(F fn) const -> std::future<MainResult<std::invoke_result_t<F&>>>;
    // Queues `fn` for the GUI thread without a result; false when the loop
    // has ended (fn is then dropped unrun).
    bool post(std::move_only_function<void()> fn) const;

    // Whether the calling thread is the GUI thread.
    [[nodiscard]] static bool is_main_thread();

    // Runs the event loop on this (the main) thread: the setup step first,
    // then windows, pages and commands until an exit is asked for or the
    // last window closes (code 0). Ends the process with that code.
    [[noreturn]] void run() const;
    // As `run`, but returns the code instead of ending the process (tests).
    int run_until_exit() const;

    friend bool operator==(const App& a, const App& b) { return a.state_ == b.state_; }

private:
    friend class AppBuilder;
    friend class WindowBuilder;
    friend class Window;
    friend class Invoke;
    friend struct detail::AppState;
    friend struct detail::WindowState;
    explicit App(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    [[nodiscard]] std::shared_ptr<void> state_any(std::type_index type) const;
    // Queues `fn` for the GUI thread; `fn(false)` runs instead (on the
    // calling thread) when the loop has ended.
    void post_or_cancel(std::move_only_function<void(bool run)> fn) const;

    std::shared_ptr<detail::AppState> state_;
};

// Builds the application: draws the bridge key, initialises GTK on the
// calling thread (which becomes the GUI thread), prepares the website data
// store and the app scheme, and registers the built-in plugins.
class AppBuilder {
public:
    explicit AppBuilder(AppContext context);
    AppBuilder& invoke_handler(InvokeHandler handler);
    AppBuilder& setup(SetupFn setup);
    // Stops the program ("Failed to initialize gtk backend!") when GTK
    // cannot start. Other failures are returned as text. Spends the
    // builder (its context moves into the app).
    [[nodiscard]] Result<App> build();

private:
    AppContext context_;
    InvokeHandler handler_;
    SetupFn setup_;
};

// ---- implementation of the templates ----

template <class F>
auto App::run_on_main(F fn) const -> std::future<MainResult<std::invoke_result_t<F&>>> {
    using R = std::invoke_result_t<F&>;
    using Out = MainResult<R>;
    std::promise<Out> promise;
    auto future = promise.get_future();
    post_or_cancel([fn = std::move(fn), promise = std::move(promise)](bool run) mutable {
        promise.set_value(detail::main_result(fn, run));
    });
    return future;
}

}  // namespace shell
