// The shell with a real window and webview, under a private X server.
// One page exercises the bridge from inside; the C++ side then checks what
// reached the handler and what the page saw. Exit codes 77: no display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "shell/shell.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Json;

class PageAssets final : public shell::Assets {
public:
    std::map<std::string, std::string, std::less<>> pages;
    std::optional<std::string> get(std::string_view path) const override {
        auto it = pages.find(path);
        if (it == pages.end()) return std::nullopt;
        return it->second;
    }
    void iter(const std::function<void(std::string_view, std::string_view)>& fn) const override {
        for (const auto& [p, b] : pages) fn(p, b);
    }
    std::size_t size() const override { return pages.size(); }
    std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

// The page: runs every check, then reports all outcomes in one call.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><body>
<script>
(async () => {
  const api = window.__TOLVA_SHELL__;
  const out = {};
  const outcome = async (name, promise) => {
    try { out[name] = { ok: true, v: await promise }; } catch (e) { out[name] = { ok: false, e: e }; }
  };
  out.init_saw_api = window.__INIT_SAW_API === true;
  out.key_hidden = window.__TOLVA_SHELL_KEY__ === undefined &&
      !Object.getOwnPropertyNames(window).includes("__TOLVA_SHELL_KEY__");
  out.api_frozen = Object.isFrozen(api) && !Object.getOwnPropertyDescriptor(window, "__TOLVA_SHELL__").writable;
  await outcome("echo", api.invoke("echo", { x: 1, s: "\u0627" }));
  await outcome("unknown", api.invoke("unknown", {}));
  await outcome("denied", api.invoke("denied_cmd", {}));
  await outcome("dropped", api.invoke("drop", {}));
  await outcome("bytes", api.invoke("echo", new Uint8Array([1, 2, 255])));
  await outcome("task", api.invoke("task", {}));
  await outcome("bad_arg", api.invoke("echo_text", { text: 5 }));
  await outcome("version", api.invoke("plugin:app|version", {}));
  await outcome("title", api.invoke("plugin:window|title", {}));
  await outcome("image", api.invoke("plugin:image|new", {}));
  await outcome("tray", api.invoke("plugin:tray|new", {}));
  await outcome("scale", api.invoke("plugin:window|scale_factor", {}));
  // An event the native side emits, reaching this page's listener.
  const got = new Promise((resolve) => {
    api.event.listen("test://ping", (e) => resolve(e)).then((unlisten) => { out.unlisten_type = typeof unlisten; });
  });
  await new Promise((r) => setTimeout(r, 50));
  await outcome("emit", api.invoke("emit_ping", {}));
  out.event = await Promise.race([got, new Promise((r) => setTimeout(() => r("timeout"), 5000))]);
  // A cross-origin frame reaches the same handler, without the key.
  const frame = await new Promise((resolve) => {
    window.addEventListener("message", (e) => resolve(e.data), { once: true });
    const f = document.createElement("iframe");
    f.src = "data:text/html," + encodeURIComponent(`<script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvaShell;
      const report = (v) => parent.postMessage(v, "*");
      if (!h) report({ noHandler: true, api: typeof window.__TOLVA_SHELL__ });
      else h.postMessage({ k: "0".repeat(64), c: "echo", a: "{}" })
        .then((r) => report({ reply: r, api: typeof window.__TOLVA_SHELL__ }),
              (e) => report({ error: String(e), api: typeof window.__TOLVA_SHELL__ }));
    <\/script>`);
    document.body.appendChild(f);
  });
  out.frame = frame;
  // Replies and event payloads are data: markup or script in them never runs.
  const hostile = '<\/script><script>window.__pwned=1<\/script>"); window.__pwned = 1; ("';
  await outcome("hostile_echo", api.invoke("echo", { s: hostile }));
  const hostileEvent = new Promise((resolve) => api.event.listen("test://hostile", resolve));
  await new Promise((r) => setTimeout(r, 50));
  await api.invoke("emit_hostile", { s: hostile });
  out.hostile_event = await Promise.race([hostileEvent, new Promise((r) => setTimeout(() => r("timeout"), 5000))]);
  out.pwned = window.__pwned === 1;
  // Page code that patches prototypes and globals after start-up sees
  // its own data, never the key.
  let leaked = [];
  Object.defineProperty(Object.prototype, "k", { set(v) { leaked.push(v); }, get() { return undefined; }, configurable: true });
  Object.prototype.toJSON = function () { if (this && this.c) leaked.push("toJSON saw the message"); return this; };
  const realStringify = JSON.stringify;
  JSON.stringify = function (v) { if (v && v.c) leaked.push("stringify saw the message"); return realStringify(v); };
  await outcome("patched_echo", api.invoke("echo", { x: 2 }));
  delete Object.prototype.toJSON;
  delete Object.prototype.k;
  JSON.stringify = realStringify;
  out.leaked = leaked;
  await api.invoke("report", out);
})().catch((e) => window.__TOLVA_SHELL__.invoke("report", { page_error: String(e && e.stack || e) }));
</script></body></html>)HTML";

struct Observed {
    std::mutex m;
    Json report;
    int echo_calls = 0;
    std::string bytes_seen;
    std::string task_thread_url;
    bool setup_on_main = false;
    int setup_runs = 0;
};

shell::AccessTable local_table(std::initializer_list<const char*> keys) {
    shell::AccessTable table;
    for (const char* k : keys) {
        std::vector<shell::CommandGrant> grants;
        grants.push_back(shell::CommandGrant{shell::LocalOrigin{}, {weburl::Glob::compile("main")}, {}, std::nullopt});
        table.granted.emplace(k, std::move(grants));
    }
    return table;
}

shell::AppContext test_context() {
    shell::AppContext ctx;
    ctx.config.product_name = "Shell-Test";
    ctx.config.version = "9.8.7";
    ctx.config.identifier = "test.shell.gtk";
    auto assets = std::make_unique<PageAssets>();
    assets->pages["/index.html"] = kPage;
    ctx.assets = std::move(assets);
    ctx.global_api_scripts = {shell::global_api_script()};
    ctx.access = local_table({"echo", "echo_text", "emit_hostile", "drop", "task", "report", "emit_ping", "unknown",
                              "plugin:event|listen", "plugin:event|unlisten", "plugin:app|version",
                              "plugin:window|title", "plugin:window|scale_factor", "plugin:image|new",
                              "plugin:tray|new"});
    return ctx;
}

bool handle(Observed& seen, shell::Invoke&& call) {
    const std::string& name = call.command();
    if (name == "echo") {
        std::lock_guard lock(seen.m);
        ++seen.echo_calls;
        if (call.payload().is_bytes()) {
            auto b = call.payload().bytes();
            seen.bytes_seen.assign(b.begin(), b.end());
            call.resolve(Json(b.size()));
        } else {
            call.resolve(call.payload().json());
        }
        return true;
    }
    if (name == "echo_text") {
        auto text = call.args().required<std::string>("text");
        call.send(text ? shell::Result<Json>(Json(*text)) : std::unexpected(text.error()));
        return true;
    }
    if (name == "drop") {
        shell::Invoke taken = std::move(call);
        return true;  // took charge, then lost the reply
    }
    if (name == "task") {
        shell::App app = call.app();
        app.runtime().spawn([&seen, call = std::move(call)]() mutable {
            // A window operation from a worker, carried to the GUI thread.
            auto window = call.window();
            auto url = window ? window->url() : shell::Result<std::string>(std::unexpected(window.error()));
            {
                std::lock_guard lock(seen.m);
                seen.task_thread_url = url.value_or("error: " + url.error());
            }
            call.resolve(Json{{"on_main", shell::App::is_main_thread()}});
        });
        return true;
    }
    if (name == "emit_hostile") {
        auto r = call.app().emit("test://hostile", call.payload().json());
        call.send(r ? shell::Result<Json>(nullptr) : std::unexpected(r.error()));
        return true;
    }
    if (name == "emit_ping") {
        auto r = call.app().emit("test://ping", Json{{"n", 1}});
        call.send(r ? shell::Result<Json>(nullptr) : std::unexpected(r.error()));
        return true;
    }
    if (name == "report") {
        {
            std::lock_guard lock(seen.m);
            seen.report = call.payload().json();
        }
        call.resolve(nullptr);
        shell::App app = call.app();
        // Exit from another thread, with a code of our own.
        std::thread([app] { (void)app.exit(7); }).detach();
        return true;
    }
    return false;
}

Observed* g_seen = nullptr;
int g_code = -1;

// What a worker thread saw while it drove windows of a running app.
struct Driven {
    std::vector<std::string> errors;  // failed operations that should have worked
    std::string url_before, url_after;
    std::string duplicate_error;
    std::string bad_label_error;
    std::string navigate_js_error;
    bool second_found = false;
    bool second_gone = false;
    int width = 0, height = 0;
    int focus_events = 0;
    int min_width = 0, min_height = 0, frame_center_x = 0, frame_center_y = 0;
    int code = -1;
    std::string exit_after_end;
    std::string op_after_end;
};
Driven g_driven;

void expect_ok(Driven& d, const char* what, const shell::Result<void>& r) {
    if (!r) d.errors.push_back(std::string(what) + ": " + r.error());
}

// Runs on its own thread while the loop runs: every call is carried to the
// GUI thread and waited for.
void drive(shell::App app) {
    Driven& d = g_driven;
    auto w1 = app.window("w1");
    if (!w1) {
        d.errors.push_back("w1 not found");
        (void)app.exit(3);
        return;
    }
    for (int i = 0; i < 100 && w1->url().value_or("").empty(); ++i) std::this_thread::sleep_for(20ms);
    d.url_before = w1->url().value_or("?");
    expect_ok(d, "set_fullscreen off", w1->set_fullscreen(false));
    expect_ok(d, "unmaximize", w1->unmaximize());
    expect_ok(d, "set_inner_size", w1->set_inner_size(500.4, 400));
    expect_ok(d, "center", w1->center());
    expect_ok(d, "set_decorations", w1->set_decorations(false));
    expect_ok(d, "show", w1->show());
    expect_ok(d, "focus", w1->focus());
    for (int i = 0; i < 100; ++i) {
        (void)w1->with_webview([&](WebKitWebView* view) {
            gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &d.width, &d.height);
        });
        if (d.width == 500 && d.height == 400) break;
        std::this_thread::sleep_for(20ms);
    }
    static std::atomic<int> focus_events{0};  // the handler may outlive this function
    expect_ok(d, "on_window_event", w1->on_window_event([&](const shell::Window&, const shell::WindowEvent& e) {
        if (e.kind == shell::WindowEvent::Kind::Focused && e.focused) ++focus_events;
    }));
    // From a worker the clear returns once the data is gone.
    expect_ok(d, "clear from a worker", w1->clear_all_browsing_data());
    // On the GUI thread it returns at once, and a navigation made before
    // it ends waits for it.
    auto two = weburl::parse("appshell://localhost/two.html");
    if (two) {
        auto r = app.run_on_main([&]() -> shell::Result<void> {
            auto cleared = w1->clear_all_browsing_data();
            if (!cleared) return cleared;
            return w1->navigate(*two);
        }).get();
        expect_ok(d, "clear and navigate on the GUI thread", r);
    }
    for (int i = 0; i < 100; ++i) {
        d.url_after = w1->url().value_or("?");
        if (d.url_after.ends_with("two.html")) break;
        std::this_thread::sleep_for(20ms);
    }
    auto js = weburl::parse("javascript:alert(1)");
    if (js) {
        auto r = w1->navigate(*js);
        d.navigate_js_error = r ? "accepted" : r.error();
    }

    // A window built from this thread.
    auto w2 = app.window_builder("w2", shell::AppPage{"two.html"}).title("second").build();
    if (!w2) d.errors.push_back("build w2: " + w2.error());
    auto again = app.window_builder("w2", shell::AppPage{"two.html"}).build();
    d.duplicate_error = again ? "built twice" : again.error();
    auto bad = app.window_builder("bad label!", shell::AppPage{"two.html"}).build();
    d.bad_label_error = bad ? "built" : bad.error();
    d.second_found = app.window("w2").has_value();
    // The new window took the focus; bringing w1 back gives it a focus-in.
    std::this_thread::sleep_for(200ms);
    expect_ok(d, "focus w1", w1->focus());
    for (int i = 0; i < 100 && focus_events == 0; ++i) std::this_thread::sleep_for(20ms);
    d.focus_events = focus_events;
    if (w2) {
        expect_ok(d, "close w2", w2->close());
        for (int i = 0; i < 100 && w2->is_alive(); ++i) std::this_thread::sleep_for(20ms);
        d.second_gone = !w2->is_alive() && !app.window("w2").has_value();
    }
    // Centring a window asked to be smaller than its minimum, straight
    // after leaving the maximized state: it is centred at the size it gets.
    auto w3 = app.window_builder("w3", shell::AppPage{"two.html"}).min_inner_size(480, 360).maximized(true).build();
    if (w3) {
        std::this_thread::sleep_for(300ms);
        expect_ok(d, "w3 unmaximize", w3->unmaximize());
        expect_ok(d, "w3 size", w3->set_inner_size(100, 100));
        expect_ok(d, "w3 center", w3->center());
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(20ms);
            (void)w3->with_webview([&](WebKitWebView* view) {
                GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
                gtk_window_get_size(GTK_WINDOW(top), &d.min_width, &d.min_height);
                GdkRectangle frame{};
                if (GdkWindow* gdk = gtk_widget_get_window(top)) gdk_window_get_frame_extents(gdk, &frame);
                d.frame_center_x = frame.x + frame.width / 2;
                d.frame_center_y = frame.y + frame.height / 2;
            });
            if (d.min_width == 480 && std::abs(d.frame_center_x - 960) <= 2 && std::abs(d.frame_center_y - 540) <= 2)
                break;
        }
        expect_ok(d, "close w3", w3->close());
    } else {
        d.errors.push_back("build w3: " + w3.error());
    }
    // The last window closing ends the loop with code 0.
    expect_ok(d, "close w1", w1->close());
}

class ShellGtk : public ::testing::Test {};

TEST_F(ShellGtk, BridgeFromARealPage) {
    ASSERT_NE(g_seen, nullptr);
    Observed& seen = *g_seen;
    EXPECT_EQ(g_code, 7);
    EXPECT_EQ(seen.setup_runs, 1);
    EXPECT_TRUE(seen.setup_on_main);
    const Json& r = seen.report;
    ASSERT_TRUE(r.is_object()) << "the page never reported";
    ASSERT_FALSE(r.contains("page_error")) << r["page_error"];
    if (std::getenv("SHELL_TEST_VERBOSE")) std::fprintf(stderr, "%s\n", r.dump(1).c_str());

    EXPECT_EQ(r["init_saw_api"], true);
    EXPECT_EQ(r["key_hidden"], true);
    EXPECT_EQ(r["api_frozen"], true);
    EXPECT_EQ(r["echo"], Json::parse(R"({"ok":true,"v":{"x":1,"s":"\u0627"}})"));
    EXPECT_EQ(r["unknown"], Json::parse(R"({"ok":false,"e":"Command unknown not found"})"));
    EXPECT_EQ(r["denied"], Json::parse(R"({"ok":false,"e":"Command denied_cmd not allowed by ACL"})"));
    EXPECT_EQ(r["dropped"], Json::parse(R"({"ok":false,"e":"command drop ended without a reply"})"));
    EXPECT_EQ(r["bytes"], Json::parse(R"({"ok":true,"v":3})"));
    EXPECT_EQ(seen.bytes_seen, std::string("\x01\x02\xff", 3));
    EXPECT_EQ(r["task"], Json::parse(R"({"ok":true,"v":{"on_main":false}})"));
    EXPECT_EQ(seen.task_thread_url, "appshell://localhost/index.html");
    EXPECT_EQ(r["bad_arg"]["e"],
              "invalid args `text` for command `echo_text`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(r["version"], Json::parse(R"({"ok":true,"v":"9.8.7"})"));
    EXPECT_EQ(r["title"], Json::parse(R"({"ok":true,"v":"Shell test window"})"));
    EXPECT_EQ(r["image"]["e"], "plugin:image|new: not supported by this shell");
    EXPECT_EQ(r["tray"]["e"], "Command plugin:tray|new not found");
    EXPECT_EQ(r["scale"]["ok"], true);
    EXPECT_EQ(r["unlisten_type"], "function");
    EXPECT_EQ(r["event"]["event"], "test://ping");
    EXPECT_EQ(r["event"]["payload"], Json::parse(R"({"n":1})"));

    // The frame got a refusal and no API; the handler never saw its call.
    const Json& frame = r["frame"];
    EXPECT_EQ(frame["api"], "undefined");
    if (!frame.contains("noHandler")) {
        ASSERT_TRUE(frame.contains("reply")) << frame.dump();
        EXPECT_EQ(Json::parse(frame["reply"].get<std::string>()),
                  Json::parse(R"({"ok":false,"e":"invalid bridge key"})"));
    }
    EXPECT_EQ(seen.echo_calls, 4);  // the page's four, not the frame's
    const std::string hostile = R"(</script><script>window.__pwned=1</script>"); window.__pwned = 1; (")";
    EXPECT_EQ(r["hostile_echo"]["v"]["s"], hostile);
    EXPECT_EQ(r["hostile_event"]["payload"]["s"], hostile);
    EXPECT_EQ(r["pwned"], false);
    EXPECT_EQ(r["patched_echo"], Json::parse(R"({"ok":true,"v":{"x":2}})"));
    EXPECT_EQ(r["leaked"], Json::array());
}

TEST_F(ShellGtk, WindowOperationsFromAWorkerThread) {
    const Driven& d = g_driven;
    EXPECT_TRUE(d.errors.empty()) << ::testing::PrintToString(d.errors);
    EXPECT_EQ(d.url_before, "appshell://localhost/index.html");
    EXPECT_EQ(d.url_after, "appshell://localhost/two.html");
    // Only a window manager moves the focus (tests/with_display.sh starts one).
    if (std::getenv("SHELL_TEST_WM")) {
        EXPECT_GE(d.focus_events, 1);
    }
    EXPECT_EQ(d.navigate_js_error, "cannot navigate to a `javascript:` address");
    EXPECT_EQ(d.width, 500);
    EXPECT_EQ(d.height, 400);
    EXPECT_EQ(d.min_width, 480);
    EXPECT_EQ(d.min_height, 360);
    if (std::getenv("SHELL_TEST_WM")) {
        // The screen is 1920 by 1080 (tests/with_display.sh).
        EXPECT_NEAR(d.frame_center_x, 960, 2);
        EXPECT_NEAR(d.frame_center_y, 540, 2);
    }
    EXPECT_EQ(d.duplicate_error, "a window labelled `w2` already exists");
    EXPECT_EQ(d.bad_label_error,
              "invalid window label `bad label!`: use 1 to 128 ASCII letters, digits, '-', '_', '/' or ':'");
    EXPECT_TRUE(d.second_found);
    EXPECT_TRUE(d.second_gone);
    EXPECT_EQ(d.code, 0);  // the last window closed
    EXPECT_EQ(d.exit_after_end, "the event loop has ended");
    EXPECT_EQ(d.op_after_end, "none");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display: skipped\n");
        return 77;
    }
    g_autofree gchar* home = g_dir_make_tmp("shell-gtk-XXXXXX", nullptr);
    g_setenv("XDG_DATA_HOME", home, TRUE);
    g_setenv("XDG_CACHE_HOME", home, TRUE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    static Observed seen;
    g_seen = &seen;
    auto app = shell::AppBuilder(test_context())
                   .invoke_handler([](shell::Invoke&& call) { return handle(seen, std::move(call)); })
                   .setup([](shell::App& app) -> shell::Result<void> {
                       ++seen.setup_runs;
                       seen.setup_on_main = shell::App::is_main_thread();
                       auto w = app.window_builder("main", shell::AppPage{"index.html"})
                                    .title("Shell test window")
                                    .inner_size(640, 480)
                                    .initialization_script("window.__INIT_SAW_API = typeof window.__TOLVA_SHELL__ === 'object';")
                                    .drag_drop(shell::DragDrop::Page)
                                    .build();
                       if (!w) return std::unexpected(w.error());
                       // Nothing here may block: the watchdog ends a hung run.
                       std::thread([app] {
                           std::this_thread::sleep_for(60s);
                           (void)app.exit(99);
                       }).detach();
                       return {};
                   })
                   .build();
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
        return 1;
    }
    g_code = app->run_until_exit();

    auto ctx = test_context();
    ctx.config.identifier = "test.shell.gtk2";
    static_cast<PageAssets*>(ctx.assets.get())->pages["/two.html"] = "<!doctype html><p>two</p>";
    static_cast<PageAssets*>(ctx.assets.get())->pages["/index.html"] = "<!doctype html><p>one</p>";
    std::thread driver;
    auto second = shell::AppBuilder(std::move(ctx))
                      .setup([&driver](shell::App& app) -> shell::Result<void> {
                          auto w = app.window_builder("w1", shell::AppPage{"index.html"}).maximized(true).build();
                          if (!w) return std::unexpected(w.error());
                          driver = std::thread(drive, app);
                          std::thread([app] {
                              std::this_thread::sleep_for(60s);
                              (void)app.exit(99);
                          }).detach();
                          return {};
                      })
                      .build();
    if (!second) {
        std::fprintf(stderr, "second build failed: %s\n", second.error().c_str());
        return 1;
    }
    g_driven.code = second->run_until_exit();
    driver.join();
    auto late = second->exit(5);
    g_driven.exit_after_end = late ? "delivered" : late.error();
    if (auto w = second->window("w1")) {
        g_driven.op_after_end = "w1 still listed";
    } else {
        g_driven.op_after_end = "none";
    }
    return RUN_ALL_TESTS();
}
