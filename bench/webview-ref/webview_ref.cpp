// webview-ref: the smallest WebKitGTK program we compare tolva-rix against.
//
// One GTK window, one webview, the address from the command line, and
// nothing of the shell: no page script of ours, no command bridge, no
// sign-in. Whatever tolva-rix costs above this program in start-up time,
// memory or script-message round trips is the shell's own cost.
//
// Two script-message handlers give pages the bare transport to measure:
//   window.webkit.messageHandlers.refEcho.postMessage(x)  resolves with x
//   window.webkit.messageHandlers.refSink.postMessage(x)  is received and dropped
//
// Start-up probes:
//   window.__REF_MAIN_EPOCH_MS  wall-clock time (ms since the Unix epoch) at
//                               the top of main, set before any page script
//   --print-load                prints one line per finished top-frame load:
//                               "webview-ref: load-finished <ms since main> <uri>"
//   --exit-on-load              exits with code 0 after the first finished load
//                               (exec to first page, e.g. under hyperfine)
//
// --maximized opens the window maximized, as tolva-rix opens its main
// window: a maximized window's backing store and X buffers are larger, and
// memory figures compare only at the same window size.
//
// The web process runs in WebKitGTK's bubblewrap sandbox, which the 4.1 API
// leaves off unless asked; --no-sandbox measures what the sandbox costs.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr char kEchoHandler[] = "refEcho";
constexpr char kSinkHandler[] = "refSink";

enum class PrintLoad { No, Yes };
enum class ExitOnLoad { No, Yes };
enum class Sandbox { Off, On };
enum class Maximized { No, Yes };

struct Options {
    const char* url = nullptr;
    PrintLoad print_load = PrintLoad::No;
    ExitOnLoad exit_on_load = ExitOnLoad::No;
    Sandbox sandbox = Sandbox::On;
    Maximized maximized = Maximized::No;
};

struct Clock {
    double main_epoch_ms = 0;
    double main_mono_ms = 0;
};

double read_clock_ms(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct App {
    Options options;
    Clock clock;
    bool loaded_once = false;
};

// The reply carries the very value that came in, so a page measures one
// serialisation each way and nothing else.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

// Chunk payloads: received (so they are serialised and carried over) and dropped.
void on_sink(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* app = static_cast<App*>(data);
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    if (app->options.print_load == PrintLoad::Yes) {
        double since_main = read_clock_ms(CLOCK_MONOTONIC) - app->clock.main_mono_ms;
        const char* uri = webkit_web_view_get_uri(view);
        std::printf("webview-ref: load-finished %.1f %s\n", since_main, uri ? uri : "");
        std::fflush(stdout);
    }
    if (!app->loaded_once && app->options.exit_on_load == ExitOnLoad::Yes)
        gtk_main_quit();
    app->loaded_once = true;
}

// A dead web process leaves a blank window behind; a benchmark must see
// that as a failure, not as a slow page.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    std::fprintf(stderr, "webview-ref: web process terminated (reason %d)\n", static_cast<int>(reason));
    std::exit(1);
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

// The shipped program gives these two WebKit switches the same defaults;
// the reference does too, so both run the same rendering path.
void default_webkit_env(const char* name)
{
    if (!g_getenv(name))
        g_setenv(name, "1", TRUE);
}

void usage(const char* prog)
{
    std::fprintf(stderr, "usage: %s [--print-load] [--exit-on-load] [--no-sandbox] [--maximized] URL\n", prog);
}

bool parse_options(int argc, char** argv, Options& out)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--print-load") == 0)
            out.print_load = PrintLoad::Yes;
        else if (std::strcmp(arg, "--exit-on-load") == 0)
            out.exit_on_load = ExitOnLoad::Yes;
        else if (std::strcmp(arg, "--no-sandbox") == 0)
            out.sandbox = Sandbox::Off;
        else if (std::strcmp(arg, "--maximized") == 0)
            out.maximized = Maximized::Yes;
        else if (arg[0] == '-' && arg[1] == '-')
            return false;
        else if (!out.url)
            out.url = arg;
        else
            return false;
    }
    return out.url != nullptr;
}

WebKitUserContentManager* make_content_manager(const Clock& clock)
{
    WebKitUserContentManager* manager = webkit_user_content_manager_new();

    g_signal_connect(manager, "script-message-with-reply-received::refEcho", G_CALLBACK(on_echo), nullptr);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kEchoHandler, nullptr))
        std::fprintf(stderr, "webview-ref: cannot register %s\n", kEchoHandler);

    g_signal_connect(manager, "script-message-received::refSink", G_CALLBACK(on_sink), nullptr);
    if (!webkit_user_content_manager_register_script_message_handler(manager, kSinkHandler))
        std::fprintf(stderr, "webview-ref: cannot register %s\n", kSinkHandler);

    std::string source = "window.__REF_MAIN_EPOCH_MS=" + std::to_string(static_cast<long long>(clock.main_epoch_ms)) + ";";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    return manager;
}

} // namespace

int main(int argc, char** argv)
{
    App app;
    app.clock.main_epoch_ms = read_clock_ms(CLOCK_REALTIME);
    app.clock.main_mono_ms = read_clock_ms(CLOCK_MONOTONIC);

    if (!parse_options(argc, argv, app.options)) {
        usage(argv[0]);
        return 2;
    }

    default_webkit_env("WEBKIT_DISABLE_DMABUF_RENDERER");
    default_webkit_env("WEBKIT_DISABLE_COMPOSITING_MODE");

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "webview-ref: cannot open a display\n");
        return 1;
    }

    // Must be set before the first web process starts, i.e. before any view.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(),
                                           app.options.sandbox == Sandbox::On);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "webview-ref");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    if (app.options.maximized == Maximized::Yes)
        gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

    WebKitUserContentManager* manager = make_content_manager(app.clock);
    // The view takes its own reference to the manager; the container then
    // owns the (floating) view.
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    g_object_unref(manager);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &app);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), app.options.url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
