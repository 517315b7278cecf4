// The shell with a real window and webview, under a private X server.
// One page exercises the bridge from inside; the C++ side then checks what
// reached the handler and what the page saw. A third app sends large calls
// from its own page, a loopback site's page and a page whose policy keeps
// it from the call address. Exit codes 77: no display.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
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

// Pages are found by their exact path with the leading slash: the window is built with
// "index.html", and the map holds "/index.html".
class PageAssets final : public shell::Assets {
public:
    // Public, so that main can swap pages after the context is built. std::less<> lets get search
    // with a string_view without making a string first.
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
    // Guards what the handler and the spawned task write: the report, the echo count, the bytes
    // and the task's address. The two setup fields are written without it, and the tests read all
    // of them after the loop has ended.
    std::mutex m;
    Json report;
    int echo_calls = 0;
    std::string bytes_seen;
    std::string task_thread_url;
    bool setup_on_main = false;
    int setup_runs = 0;
};

// Each key gets one grant, for a page of the shell's own in the window "main". A window with
// another label, or a page from another origin, can call nothing through this table.
shell::AccessTable local_table(std::initializer_list<const char*> keys) {
    shell::AccessTable table;
    for (const char* k : keys) {
        std::vector<shell::CommandGrant> grants;
        grants.push_back(shell::CommandGrant{shell::LocalOrigin{}, {weburl::Glob::compile("main")}, {}, std::nullopt});
        table.granted.emplace(k, std::move(grants));
    }
    return table;
}

// What every app of this binary is built from: its own identifier and pages.
shell::AppContext context_with(std::string identifier, std::map<std::string, std::string, std::less<>> pages) {
    shell::AppContext ctx;
    ctx.config.product_name = "Shell-Test";
    ctx.config.version = "9.8.7";
    ctx.config.identifier = std::move(identifier);
    // Filled through the concrete type before it is moved, because ctx.assets offers just the
    // Assets interface afterwards.
    auto assets = std::make_unique<PageAssets>();
    assets->pages = std::move(pages);
    ctx.assets = std::move(assets);
    return ctx;
}

shell::AppContext test_context() {
    shell::AppContext ctx = context_with("test.shell.gtk", {{"/index.html", kPage}});
    ctx.global_api_scripts = {shell::global_api_script()};
    // "denied_cmd" is left out on purpose, so the access check refuses it. "unknown" is listed
    // although no handler answers it: it passes the check and ends as "not found". The page can
    // thus tell the two failures apart.
    ctx.access = local_table({"echo", "echo_text", "emit_hostile", "drop", "task", "report", "emit_ping", "unknown",
                              "plugin:event|listen", "plugin:event|unlisten", "plugin:app|version",
                              "plugin:window|title", "plugin:window|scale_factor", "plugin:image|new",
                              "plugin:tray|new"});
    return ctx;
}

// The commands both handlers answer alike; true when it was one of them.
bool handle_shared(shell::Invoke& call) {
    // A false return leaves the call untouched, so handle and handle_fast can go on using it after
    // asking here.
    const std::string& name = call.command();
    if (name == "echo_text") {
        auto text = call.args().required<std::string>("text");
        // One send carries either outcome. Text given as the number 5 reaches the page as the
        // reader's own error message.
        call.send(text ? shell::Result<Json>(Json(*text)) : std::unexpected(text.error()));
        return true;
    }
    if (name == "drop") {
        // The moved call dies at the return with its reply unsent, which rejects it with "command
        // drop ended without a reply". Returning true keeps the shell from reporting the command
        // as not found.
        shell::Invoke taken = std::move(call);
        return true;  // took charge, then lost the reply
    }
    return false;
}

// Ends a run that hangs, with a code no test expects.
void start_watchdog(const shell::App& app, std::chrono::seconds limit) {
    // The thread holds its own copy of the app handle and sleeps for the whole limit, even when
    // the run ends sooner. An exit that comes after the end of the loop gives back an error, which
    // is dropped.
    std::thread([app, limit] {
        std::this_thread::sleep_for(limit);
        (void)app.exit(99);
    }).detach();
}

// The page's report, there and free of a script error; shown in full with
// SHELL_TEST_VERBOSE.
::testing::AssertionResult page_reported(const Json& report, const char* page) {
    // The stored report starts as null and becomes an object when the page's "report" call
    // arrives, so anything else means that the script never got that far.
    if (!report.is_object()) return ::testing::AssertionFailure() << "the " << page << " never reported";
    // Set by the catch at the end of each page script, which reports the error in place of the
    // results.
    if (report.contains("page_error")) return ::testing::AssertionFailure() << report["page_error"];
    if (std::getenv("SHELL_TEST_VERBOSE")) std::fprintf(stderr, "%s\n", report.dump(1).c_str());
    return ::testing::AssertionSuccess();
}

// True means that the call was taken. On false the shell itself answers that the command was not
// found.
bool handle(Observed& seen, shell::Invoke&& call) {
    if (handle_shared(call)) return true;
    const std::string& name = call.command();
    if (name == "echo") {
        std::lock_guard lock(seen.m);
        ++seen.echo_calls;
        if (call.payload().is_bytes()) {
            auto b = call.payload().bytes();
            seen.bytes_seen.assign(b.begin(), b.end());
            // The reply holds just the length, 3 for the bytes 1, 2, 255. The contents are kept in
            // bytes_seen and compared on the C++ side.
            call.resolve(Json(b.size()));
        } else {
            call.resolve(call.payload().json());
        }
        return true;
    }
    if (name == "task") {
        // Fetched before the spawn because the lambda's capture moves the call away in the same
        // statement. The lambda may hold seen by reference, since main declares it static and it
        // outlives any task.
        shell::App app = call.app();
        app.runtime().spawn([&seen, call = std::move(call)]() mutable {
            // A window operation from a worker, carried to the GUI thread.
            auto window = call.window();
            // A missing window is turned into a failed address, so a single result covers both
            // ways this can go wrong.
            auto url = window ? window->url() : shell::Result<std::string>(std::unexpected(window.error()));
            {
                std::lock_guard lock(seen.m);
                seen.task_thread_url = url.value_or("error: " + url.error());
            }
            // The page expects false here, which shows that the task really ran away from the GUI
            // thread.
            call.resolve(Json{{"on_main", shell::App::is_main_thread()}});
        });
        return true;
    }
    if (name == "emit_hostile") {
        // The page's own text is sent back as an event payload, so the same hostile string is
        // tried on the event path as well as on the reply path.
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
            // Nested so that the lock is released before the reply is sent and the exit is asked
            // for.
            std::lock_guard lock(seen.m);
            seen.report = call.payload().json();
        }
        call.resolve(nullptr);
        // A copy of the handle, so the detached thread doesn't depend on the call, which ends with
        // this handler.
        shell::App app = call.app();
        // Exit from another thread, with a code of our own.
        std::thread([app] { (void)app.exit(7); }).detach();
        return true;
    }
    return false;
}

// Set by main before the first app is built. The test asserts that it isn't null before reading
// through it.
Observed* g_seen = nullptr;
// -1 stays when the loop never ran. After the page's report it is 7, and 99 when the watchdog had
// to end the run.
int g_code = -1;

// What a worker thread saw while it drove windows of a running app.
struct Driven {
    // Expected to be empty at the end; the test prints the whole list, so one run shows all failed
    // steps.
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
// Without a lock: the driver thread fills it, directly or through callbacks that it waits for.
// Until main has joined that thread it touches nothing here but code.
Driven g_driven;

// Failures are stored as text because the windows are driven before RUN_ALL_TESTS, when no test is
// running that an assertion could belong to.
void expect_ok(Driven& d, const char* what, const shell::Result<void>& r) {
    if (!r) d.errors.push_back(std::string(what) + ": " + r.error());
}

// Runs on its own thread while the loop runs: every call is carried to the
// GUI thread and waited for.
void drive(shell::App app) {
    Driven& d = g_driven;
    auto w1 = app.window("w1");
    if (!w1) {
        // Without w1 nothing would ever close the last window, so the loop is ended from here with
        // a code that the test doesn't accept.
        d.errors.push_back("w1 not found");
        (void)app.exit(3);
        return;
    }
    // Right after setup the page may not have an address yet. The wait is at most 100 rounds of 20
    // ms, about 2 seconds.
    for (int i = 0; i < 100 && w1->url().value_or("").empty(); ++i) std::this_thread::sleep_for(20ms);
    d.url_before = w1->url().value_or("?");
    expect_ok(d, "set_fullscreen off", w1->set_fullscreen(false));
    // main builds w1 maximized, so it has to leave that state before it is given a size.
    expect_ok(d, "unmaximize", w1->unmaximize());
    // The fraction is deliberate: 500.4 has to come out as 500 whole pixels.
    expect_ok(d, "set_inner_size", w1->set_inner_size(500.4, 400));
    expect_ok(d, "center", w1->center());
    expect_ok(d, "set_decorations", w1->set_decorations(false));
    expect_ok(d, "show", w1->show());
    expect_ok(d, "focus", w1->focus());
    // The window system applies a new size some time after the call returns, so the size is
    // polled. If it never fits, the last values read stay in d and the test reports them.
    for (int i = 0; i < 100; ++i) {
        (void)w1->with_webview([&](WebKitWebView* view) {
            gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &d.width, &d.height);
        });
        if (d.width == 500 && d.height == 400) break;
        std::this_thread::sleep_for(20ms);
    }
    static std::atomic<int> focus_events{0};  // the handler may outlive this function
    // Counts focus gained and not focus lost, as one change between two windows produces both
    // kinds.
    expect_ok(d, "on_window_event", w1->on_window_event([&](const shell::Window&, const shell::WindowEvent& e) {
        if (e.kind == shell::WindowEvent::Kind::Focused && e.focused) ++focus_events;
    }));
    // From a worker the clear returns once the data is gone.
    expect_ok(d, "clear from a worker", w1->clear_all_browsing_data());
    // On the GUI thread it returns at once, and a navigation made before
    // it ends waits for it.
    auto two = weburl::parse("appshell://localhost/two.html");
    if (two) {
        // Waiting on the result keeps this thread here until the lambda has run, so its captures
        // by reference stay valid. Both calls sit in one lambda so that no other work comes
        // between the clear and the navigation.
        auto r = app.run_on_main([&]() -> shell::Result<void> {
            auto cleared = w1->clear_all_browsing_data();
            if (!cleared) return cleared;
            return w1->navigate(*two);
        }).get();
        expect_ok(d, "clear and navigate on the GUI thread", r);
    }
    // navigate returns before the page is there, and in this case the clear has to finish first.
    // The address is therefore polled until it ends in "two.html".
    for (int i = 0; i < 100; ++i) {
        d.url_after = w1->url().value_or("?");
        if (d.url_after.ends_with("two.html")) break;
        std::this_thread::sleep_for(20ms);
    }
    // The text parses as an address, so the refusal has to come from navigate itself. If parsing
    // failed, the error would stay empty and the test would fail.
    auto js = weburl::parse("javascript:alert(1)");
    if (js) {
        auto r = w1->navigate(*js);
        d.navigate_js_error = r ? "accepted" : r.error();
    }

    // A window built from this thread.
    auto w2 = app.window_builder("w2", shell::AppPage{"two.html"}).title("second").build();
    if (!w2) d.errors.push_back("build w2: " + w2.error());
    // Asked for while the first w2 is still open, so the label is taken.
    auto again = app.window_builder("w2", shell::AppPage{"two.html"}).build();
    d.duplicate_error = again ? "built twice" : again.error();
    // The space and the exclamation mark are both outside the characters that a label may have.
    auto bad = app.window_builder("bad label!", shell::AppPage{"two.html"}).build();
    d.bad_label_error = bad ? "built" : bad.error();
    d.second_found = app.window("w2").has_value();
    // The new window took the focus; bringing w1 back gives it a focus-in.
    std::this_thread::sleep_for(200ms);
    expect_ok(d, "focus w1", w1->focus());
    // Without a window manager this may run its full 2 seconds and count nothing, which is why the
    // test looks at the number just when SHELL_TEST_WM is set.
    for (int i = 0; i < 100 && focus_events == 0; ++i) std::this_thread::sleep_for(20ms);
    d.focus_events = focus_events;
    if (w2) {
        // w1 is still open, so closing w2 doesn't end the loop.
        expect_ok(d, "close w2", w2->close());
        for (int i = 0; i < 100 && w2->is_alive(); ++i) std::this_thread::sleep_for(20ms);
        // The old handle and the lookup by label must agree that the window is gone; a handle
        // could be dead while the label was still listed.
        d.second_gone = !w2->is_alive() && !app.window("w2").has_value();
    }
    // Centring a window asked to be smaller than its minimum, straight
    // after leaving the maximized state: it is centred at the size it gets.
    auto w3 = app.window_builder("w3", shell::AppPage{"two.html"}).min_inner_size(480, 360).maximized(true).build();
    if (w3) {
        // Gives the window time to become maximized, so that the call after it has a real state to
        // leave.
        std::this_thread::sleep_for(300ms);
        expect_ok(d, "w3 unmaximize", w3->unmaximize());
        // Below the minimum given to the builder, so the window ends up at 480 by 360. Centring it
        // by the 100 by 100 asked for would put its middle too far right and down, by 190 and 130
        // pixels.
        expect_ok(d, "w3 size", w3->set_inner_size(100, 100));
        expect_ok(d, "w3 center", w3->center());
        // Size and place arrive separately, so the loop waits until the width is 480 and the
        // middle is within 2 pixels of (960, 540), the centre of a 1920 by 1080 screen.
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(20ms);
            (void)w3->with_webview([&](WebKitWebView* view) {
                GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
                gtk_window_get_size(GTK_WINDOW(top), &d.min_width, &d.min_height);
                GdkRectangle frame{};
                // The frame includes the borders and title bar that a window manager adds, so the
                // middle is that of the whole window. Without a GdkWindow the rectangle stays at
                // zero and the loop tries again.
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

// Holds nothing, because main has run the apps before any test starts. The tests just read the
// results, so leaving some out with a filter doesn't shorten the run.
class ShellGtk : public ::testing::Test {};

TEST_F(ShellGtk, BridgeFromARealPage) {
    ASSERT_NE(g_seen, nullptr);
    Observed& seen = *g_seen;
    // 7 comes from the "report" handler alone, so it also proves that the page got to the end of
    // its script or to its catch.
    EXPECT_EQ(g_code, 7);
    EXPECT_EQ(seen.setup_runs, 1);
    EXPECT_TRUE(seen.setup_on_main);
    const Json& r = seen.report;
    ASSERT_TRUE(page_reported(r, "page"));

    // Set by the window's own initialization script, so it shows that the API script runs before
    // that one.
    EXPECT_EQ(r["init_saw_api"], true);
    EXPECT_EQ(r["key_hidden"], true);
    EXPECT_EQ(r["api_frozen"], true);
    EXPECT_EQ(r["echo"], Json::parse(R"({"ok":true,"v":{"x":1,"s":"\u0627"}})"));
    EXPECT_EQ(r["unknown"], Json::parse(R"({"ok":false,"e":"Command unknown not found"})"));
    EXPECT_EQ(r["denied"], Json::parse(R"({"ok":false,"e":"Command denied_cmd not allowed by ACL"})"));
    EXPECT_EQ(r["dropped"], Json::parse(R"({"ok":false,"e":"command drop ended without a reply"})"));
    EXPECT_EQ(r["bytes"], Json::parse(R"({"ok":true,"v":3})"));
    // The length is passed because the bytes aren't text; comparing them here shows that 255 came
    // through as one byte and not as UTF-8.
    EXPECT_EQ(seen.bytes_seen, std::string("\x01\x02\xff", 3));
    EXPECT_EQ(r["task"], Json::parse(R"({"ok":true,"v":{"on_main":false}})"));
    EXPECT_EQ(seen.task_thread_url, "appshell://localhost/index.html");
    EXPECT_EQ(r["bad_arg"]["e"],
              "invalid args `text` for command `echo_text`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(r["version"], Json::parse(R"({"ok":true,"v":"9.8.7"})"));
    EXPECT_EQ(r["title"], Json::parse(R"({"ok":true,"v":"Shell test window"})"));
    // Two different refusals: image is a command that the shell knows and declines by name, while
    // tray passes the access check and then finds nobody to answer it.
    EXPECT_EQ(r["image"]["e"], "plugin:image|new: not supported by this shell");
    EXPECT_EQ(r["tray"]["e"], "Command plugin:tray|new not found");
    EXPECT_EQ(r["scale"]["ok"], true);
    EXPECT_EQ(r["unlisten_type"], "function");
    EXPECT_EQ(r["event"]["event"], "test://ping");
    EXPECT_EQ(r["event"]["payload"], Json::parse(R"({"n":1})"));

    // The frame got a refusal and no API; the handler never saw its call.
    const Json& frame = r["frame"];
    EXPECT_EQ(frame["api"], "undefined");
    // Both outcomes are fine: the frame has no message handler at all, or it has one and its call
    // is turned away for the key.
    if (!frame.contains("noHandler")) {
        ASSERT_TRUE(frame.contains("reply")) << frame.dump();
        // The frame talks to the raw handler, whose reply is a JSON text. It is a string inside
        // the report and has to be parsed once more.
        EXPECT_EQ(Json::parse(frame["reply"].get<std::string>()),
                  Json::parse(R"({"ok":false,"e":"invalid bridge key"})"));
    }
    // echo, bytes, hostile_echo and patched_echo make four. A fifth would mean that the frame's
    // call got through with its made-up key.
    EXPECT_EQ(seen.echo_calls, 4);  // the page's four, not the frame's
    // The same text as the page's constant, whose "<\/" is just a way of writing "</" inside a
    // script. It has to come back letter for letter, neither run nor escaped.
    const std::string hostile = R"(</script><script>window.__pwned=1</script>"); window.__pwned = 1; (")";
    EXPECT_EQ(r["hostile_echo"]["v"]["s"], hostile);
    EXPECT_EQ(r["hostile_event"]["payload"]["s"], hostile);
    EXPECT_EQ(r["pwned"], false);
    EXPECT_EQ(r["patched_echo"], Json::parse(R"({"ok":true,"v":{"x":2}})"));
    // The traps report any look at the message through patched prototypes or JSON.stringify, so
    // the list must be an empty array and not missing.
    EXPECT_EQ(r["leaked"], Json::array());
}

// Compares what drive recorded in the second app. The values were polled with a time limit there,
// so a wrong number here can also mean that the window system was too slow.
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
    // main asks for an exit once more after the loop is over. It has to be told so, and not be
    // left waiting for a thread that no longer handles requests.
    EXPECT_EQ(d.exit_after_end, "the event loop has ended");
    EXPECT_EQ(d.op_after_end, "none");
}

// --- Large calls: the body of a request to the app scheme -------------------

// A loopback web site, so that a page of another origin (and its service
// worker) calls the shell as a remote page does. One thread per connection;
// every answer closes its connection.
class LoopbackSite {
public:
    struct Page {
        std::string type;
        std::string body;
        std::string headers = {};  // more header lines, each ending in CRLF
    };

    // Port 0 lets the system pick a free one, and getsockname then tells which. pages_ is filled
    // before the acceptor starts and not changed after, so the connection threads read it without
    // a lock. On failure the socket, if there is one, is closed by the destructor.
    bool start(std::map<std::string, Page> pages) {
        pages_ = std::move(pages);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
        return true;
    }

    // The order matters. The acceptor is joined first, so connections_ can't grow while it is
    // walked, and the listening socket is closed last, because the acceptor polls it until it
    // ends.
    ~LoopbackSite() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : connections_) t.join();
        if (fd_ >= 0) ::close(fd_);
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in steps of 100 ms so that stop_ is noticed soon; a plain accept could block
            // for good and the destructor with it.
            if (::poll(&p, 1, 100) <= 0) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // client is captured by value because the variable ends with this pass of the loop.
            // The new thread closes the socket when it is done.
            connections_.emplace_back([this, client] { serve(client); });
        }
    }

    // Reads up to the blank line that ends the request head and uses just the path. Method and
    // body play no part, as the pages are fetched with plain GETs.
    void serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string path = "/";
        if (auto sp = request.find(' '); sp != std::string::npos) {
            // The path ends at a space or a question mark: "GET /ping?x HTTP/1.1" gives "/ping".
            auto end = request.find_first_of(" ?", sp + 1);
            path = request.substr(sp + 1, end - sp - 1);
        }
        auto it = pages_.find(path);
        std::string status = it == pages_.end() ? "404 Not Found" : "200 OK";
        // An unknown path still gets a complete answer with a length, so the browser isn't left
        // waiting for one.
        const Page page = it == pages_.end() ? Page{"text/plain", "not found"} : it->second;
        std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + page.type +
                               "\r\nContent-Length: " + std::to_string(page.body.size()) +
                               "\r\nCache-Control: no-store\r\nConnection: close\r\n" + page.headers + "\r\n" +
                               page.body;
        for (std::size_t sent = 0; sent < response.size();) {
            // write may take less than it is given, above all for a long page, so the rest is sent
            // in further rounds.
            ssize_t n = ::write(client, response.data() + sent, response.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(client);
    }

    std::map<std::string, Page> pages_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while the acceptor and the connection threads read it.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only, then joined
};

// Runs before the API script and keeps a copy of the bridge key, so that
// this page can hand-craft requests the API script never makes (a body
// past the limit with the right key). Only the test has such a script.
constexpr const char* kKeyCopyScript = R"JS(
(() => {
  const k = window.__TOLVA_SHELL_KEY__;
  Object.defineProperty(window, "__TOLVA_SHELL_KEY__", { configurable: true,
    get() { delete window.__TOLVA_SHELL_KEY__; return k; } });
  Object.defineProperty(window, "__TEST_KEY__", { value: k });
})();
)JS";

// What a frame without the API manages at the call address: this origin's
// frame.html, and the same document as a data: frame (see frame_page_script).
constexpr const char* kFramePage = R"HTML(<!doctype html><script>
  const report = (v) => parent.postMessage(v, "*");
  (async () => {
    const r = {api: typeof window.__TOLVA_SHELL__};
    try {
      const res = await fetch("appshell://localhost/__invoke", {method: "POST",
        body: JSON.stringify({k: "0".repeat(64), c: "echo", t: "a"}) + "\n" + JSON.stringify({s: "x".repeat(70000)})});
      r.status = res.status; r.text = await res.text();
    } catch (e) { r.error = String(e); }
    report(r);
  })();
</script>)HTML";

// kFramePage as the script constant `framePage`, with every "</" escaped so
// that the text cannot end the script element it stands in.
std::string frame_page_script() {
    // Dumping a string as JSON also gives a valid script literal, with its quotes and line breaks
    // escaped.
    std::string text = Json(kFramePage).dump();
    // Two characters become three, so the search goes on three places later, behind the text just
    // written. A script reads "<\/" as "</", so the frame gets the document unchanged.
    for (std::size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3) text.replace(at, 2, "<\\/");
    return "const framePage = " + text + ";\n";
}

// Shared by both pages: a request made by hand to the call address.
constexpr const char* kCraftScript = R"JS(
const callAddress = "appshell://localhost/__invoke";
async function craft(body, method) {
  try {
    const init = { method: method || "POST" };
    if (body !== undefined) init.body = body;
    const r = await fetch(callAddress, init);
    return { status: r.status, text: await r.text() };
  } catch (e) {
    return { error: String(e) };
  }
}
function head(k, c, t) { return JSON.stringify({ k: k, c: c, t: t }) + "\n"; }
function joined(text, bytes) {
  const h = new TextEncoder().encode(text);
  const out = new Uint8Array(h.length + bytes.length);
  out.set(h, 0);
  out.set(bytes, h.length);
  return out;
}
async function outcome(out, name, promise) {
  try { out[name] = { ok: true, v: await promise }; } catch (e) { out[name] = { ok: false, e: String(e) }; }
}
function frame(src) {
  return new Promise((resolve) => {
    const listener = (e) => { window.removeEventListener("message", listener); resolve(e.data); };
    window.addEventListener("message", listener);
    const f = document.createElement("iframe");
    f.src = src;
    document.body.appendChild(f);
  });
}
)JS";

// Readings of "loads", the number of requests to the call address so far, stand between the groups
// of calls, and the test compares the differences. A call moved across one of these readings
// changes the expected counts. The patches near the end are undone before the frames and the
// report, which need the real functions.
constexpr const char* kFastPage = R"JS(
(async () => {
  const api = window.__TOLVA_SHELL__;
  const KEY = window.__TEST_KEY__;
  const out = { phase: "local" };
  const big = "j".repeat(1 << 20);
  // Small calls, and one just under the threshold, go as messages.
  out.loads_start = await api.invoke("loads", {});
  for (let i = 0; i < 5; i++) await api.invoke("echo", { s: "small" });
  await outcome(out, "below", api.invoke("echo", { s: "b".repeat(64 * 1024 - 9) }));
  out.loads_small = await api.invoke("loads", {});
  // Large ones go as requests: the first asks once whether the way is open.
  await outcome(out, "big_json", api.invoke("echo", { s: big, n: 7 }));
  out.loads_first_big = await api.invoke("loads", {});
  const bytes = new Uint8Array(200000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
  await outcome(out, "big_bytes", api.invoke("echo", bytes));
  await outcome(out, "big_denied", api.invoke("denied_cmd", { s: big }));
  await outcome(out, "small_denied", api.invoke("denied_cmd", {}));
  await outcome(out, "big_unknown", api.invoke("unknown", { s: big }));
  await outcome(out, "big_dropped", api.invoke("drop", { s: big }));
  await outcome(out, "big_bad_arg", api.invoke("echo_text", { text: 5, pad: big }));
  await outcome(out, "big_surrogate", api.invoke("echo", { s: "a\ud800b" + big }));
  out.loads_big = await api.invoke("loads", {});
  // Mixed calls in flight at once reach the handler in the order made.
  const pending = [];
  for (let i = 0; i < 40; i++) pending.push(api.invoke("seq", { i: i, pad: i % 4 === 1 ? big.slice(0, 100000) : "" }));
  out.seq_replies = (await Promise.all(pending)).length;
  // The limit: exactly at it through the API, past it by hand with the
  // right key, and past it through the API (which then sends a message).
  await outcome(out, "at_limit", api.invoke("echo", new Uint8Array(64 * 1024 * 1024)));
  out.over_limit = await craft(joined(head(KEY, "echo", "b"), new Uint8Array(64 * 1024 * 1024 + 1)));
  const loadsBeforeHuge = await api.invoke("loads", {});
  await outcome(out, "huge_via_message", api.invoke("echo", { s: "h".repeat(64 * 1024 * 1024) }));
  out.huge_extra_loads = (await api.invoke("loads", {})) - loadsBeforeHuge;
  // Requests made by hand: wrong key, no key, no head, other methods.
  out.wrong_key = await craft(head("0".repeat(64), "echo", "a") + JSON.stringify({ s: big }));
  out.no_key = await craft(JSON.stringify({ c: "echo", t: "a" }) + "\n{}");
  out.no_head = await craft("x".repeat(17 * 1024));
  out.bad_json = await craft(head(KEY, "echo", "a") + "{broken");
  out.right_key = await craft(head(KEY, "echo", "a") + JSON.stringify({ s: "by hand" }));
  out.get = await craft(undefined, "GET");
  out.probe = await craft(undefined);
  // Page code that patches what a request is made of sees nothing of it.
  const leaked = [];
  const saved = { fetch: window.fetch, text: Response.prototype.text, encode: TextEncoder.prototype.encode,
                  set: Object.getPrototypeOf(Uint8Array.prototype).set, stringify: JSON.stringify };
  window.fetch = function (u, i) { leaked.push("fetch"); return saved.fetch.call(this, u, i); };
  Response.prototype.text = function () { leaked.push("text"); return saved.text.call(this); };
  TextEncoder.prototype.encode = function (t) { leaked.push("encode"); return saved.encode.call(this, t); };
  Object.getPrototypeOf(Uint8Array.prototype).set = function (a, o) { leaked.push("set"); return saved.set.call(this, a, o); };
  JSON.stringify = function (v) { if (v && v.k) leaked.push("stringify saw the head"); return saved.stringify(v); };
  for (const name of ["body", "method", "headers", "k", "c", "t"])
    Object.defineProperty(Object.prototype, name, { configurable: true, get() { leaked.push("get " + name); },
                                                    set(v) { leaked.push("set " + name); } });
  await outcome(out, "patched_json", api.invoke("echo", { x: big.slice(0, 100000) }));
  await outcome(out, "patched_bytes", api.invoke("echo", bytes));
  for (const name of ["body", "method", "headers", "k", "c", "t"]) delete Object.prototype[name];
  window.fetch = saved.fetch;
  Response.prototype.text = saved.text;
  TextEncoder.prototype.encode = saved.encode;
  Object.getPrototypeOf(Uint8Array.prototype).set = saved.set;
  JSON.stringify = saved.stringify;
  out.leaked = leaked;
  // Frames get no API and no key: one of this origin, one of another.
  out.same_origin_frame = await frame("appshell://localhost/frame.html");
  out.data_frame = await frame("data:text/html," + encodeURIComponent(framePage));
  out.loads_end = await api.invoke("loads", {});
  await api.invoke("report", out);
})().catch((e) => window.__TOLVA_SHELL__.invoke("report", { phase: "local", page_error: String(e && e.stack || e) }));
)JS";

// The same call in its large and small form is made from an origin of its own. The page waits up
// to 5 seconds for its service worker to take control and then fetches /ping, so the worker has
// something of its own to report. The short pause before the report lets late messages from the
// worker arrive.
constexpr const char* kRemotePage = R"JS(
(async () => {
  const api = window.__TOLVA_SHELL__;
  const out = { phase: "remote", origin: location.origin };
  // A service worker of this origin that reports every fetch it is given.
  const seen = [];
  out.sw = "unsupported";
  if (navigator.serviceWorker) {
    navigator.serviceWorker.addEventListener("message", (e) => seen.push(e.data));
    try {
      await navigator.serviceWorker.register("/sw.js");
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller)
        await Promise.race([new Promise((r) => navigator.serviceWorker.addEventListener("controllerchange", r)),
                            new Promise((r) => setTimeout(r, 5000))]);
      out.sw = navigator.serviceWorker.controller ? "controlling" : "not controlling";
      await fetch("/ping");
    } catch (e) {
      out.sw = "error: " + e;
    }
  }
  const big = "r".repeat(300000);
  const loadsBefore = await api.invoke("loads", {});
  await outcome(out, "big", api.invoke("echo", { s: big }));
  out.big_loads = (await api.invoke("loads", {})) - loadsBefore;
  await outcome(out, "big_denied", api.invoke("local_only", { s: big }));
  await outcome(out, "small_denied", api.invoke("local_only", {}));
  out.wrong_key = await craft(head("0".repeat(64), "echo", "a") + "{}");
  out.data_frame = await frame("data:text/html," + encodeURIComponent(framePage));
  await new Promise((r) => setTimeout(r, 300));
  out.sw_seen = seen;
  await api.invoke("report", out);
})().catch((e) => window.__TOLVA_SHELL__.invoke("report", { phase: "remote", page_error: String(e && e.stack || e) }));
)JS";

// A page whose content security policy keeps it from the call address:
// its large calls go as messages.
constexpr const char* kClosedPage = R"JS(
(async () => {
  const api = window.__TOLVA_SHELL__;
  const out = { phase: "closed" };
  const loadsBefore = await api.invoke("loads", {});
  await outcome(out, "big", api.invoke("echo", { s: "c".repeat(300000) }));
  await outcome(out, "big_bytes", api.invoke("echo", new Uint8Array(100000)));
  out.requests = (await api.invoke("loads", {})) - loadsBefore;
  await api.invoke("report", out);
})().catch((e) => window.__TOLVA_SHELL__.invoke("report", { phase: "closed", page_error: String(e && e.stack || e) }));
)JS";

// skipWaiting and claim let the worker control the page that registered it without a reload. It
// never answers a fetch itself: it just posts the address to the open pages, and the request goes
// on as usual.
constexpr const char* kServiceWorker = R"JS(
self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));
self.addEventListener("fetch", (e) => {
  e.waitUntil(self.clients.matchAll({ includeUncontrolled: true })
    .then((clients) => clients.forEach((c) => c.postMessage(e.request.url))));
});
)JS";

// All texts go into one script element, in the order given, so the last can use the functions and
// constants of those before it. None may contain a closing script tag, which would end the element
// early.
std::string html_with(std::initializer_list<std::string_view> scripts) {
    std::string page = "<!doctype html><html><body><script>";
    for (std::string_view s : scripts) page += s;
    return page + "</script></body></html>";
}

struct FastSeen {
    // Guards echoes and order. The three reports and code are written without it and read after
    // the loop has ended.
    std::mutex m;
    Json local, remote, closed;
    // Atomic because it is raised in a webview signal and read in the command handler, without the
    // lock.
    std::atomic<int> invoke_loads{0};  // requests to the call address the webview started
    std::vector<std::string> echoes;   // a summary of every echo the handler got
    std::vector<int> order;
    // -1 means that the app was not built, -2 that the loopback site did not start; the test wants
    // 7.
    int code = -1;
};
FastSeen g_fast;

// Large payloads are answered with a short description, so the reply stays small and a failure is
// readable. The sum depends on the order of the bytes: 1, 2, 255 give 1, then 33, then 1278. Long
// inputs wrap at 32 bits, which is well defined for unsigned numbers.
Json summary(const shell::Payload& payload) {
    if (payload.is_bytes()) {
        auto b = payload.bytes();
        std::uint32_t sum = 0;
        for (std::uint8_t x : b) sum = sum * 31 + x;
        return Json{{"kind", "bytes"}, {"size", b.size()}, {"sum", sum}};
    }
    Json out{{"kind", "json"}};
    const Json& j = payload.json();
    for (const char* name : {"s", "x"}) {
        // The checks make it usable for arrays and other payloads: a name that is missing or not a
        // text is left out of the summary.
        if (j.is_object() && j.contains(name) && j[name].is_string()) {
            const std::string& text = j[name].get_ref<const std::string&>();
            out[std::string(name) + "_size"] = text.size();
            // Counts bytes and not letters. For the lone surrogate the five bytes are "a", the
            // three bytes of U+FFFD, and "b".
            out[std::string(name) + "_start"] = text.substr(0, 5);
        }
    }
    if (j.is_object() && j.contains("n")) out["n"] = j["n"];
    return out;
}

// next holds the addresses of the remote and the closed page, in this order. The handler moves the
// window on to them as the reports come in, so one app serves all three pages.
bool handle_fast(const std::vector<weburl::Url>& next, shell::Invoke&& call) {
    if (handle_shared(call)) return true;
    const std::string& name = call.command();
    if (name == "echo") {
        Json s = summary(call.payload());
        {
            std::lock_guard lock(g_fast.m);
            g_fast.echoes.push_back(s.dump());
        }
        call.resolve(std::move(s));
        return true;
    }
    if (name == "loads") {
        // Read when the handler runs, so it covers the requests that were started before this call
        // got here.
        call.resolve(Json(g_fast.invoke_loads.load()));
        return true;
    }
    if (name == "seq") {
        {
            std::lock_guard lock(g_fast.m);
            // -1 stands for a missing number, which would spoil the comparison with 0 to 39 and
            // not go unnoticed.
            g_fast.order.push_back(call.payload().json().value("i", -1));
        }
        call.resolve(nullptr);
        return true;
    }
    // Answers gladly if asked. When the remote page is refused, the refusal therefore comes from
    // the access check and not from a missing handler.
    if (name == "local_only") {
        call.resolve(nullptr);
        return true;
    }
    if (name == "report") {
        // A copy, since it is moved into g_fast below while the call is still in use.
        Json report = call.payload().json();
        call.resolve(nullptr);
        // The pages in turn: the shell's own, the remote one, the closed one.
        const std::string phase = report.value("phase", "");
        std::optional<weburl::Url> then;
        if (phase == "local") {
            g_fast.local = std::move(report);
            then = next[0];
        } else if (phase == "remote") {
            g_fast.remote = std::move(report);
            then = next[1];
        } else {
            g_fast.closed = std::move(report);
        }
        if (then) {
            auto window = call.window();
            // A window that can't be found or moved on would leave the run idle until the
            // watchdog, so it ends here with 3.
            if (!window || !window->navigate(*then)) (void)call.app().exit(3);
        } else {
            shell::App app = call.app();
            std::thread([app] { (void)app.exit(7); }).detach();
        }
        return true;
    }
    return false;
}

// site is declared first and so destroyed last: the pages stay reachable while the app runs, and
// its threads are joined on the way out. When the build fails, code keeps its -1 and the tests
// report it.
void run_fast_app() {
    LoopbackSite site;
    const std::string remote_page = html_with({kCraftScript, frame_page_script(), kRemotePage});
    if (!site.start({{"/remote.html", {"text/html", remote_page}},
                     {"/sw.js", {"text/javascript", kServiceWorker}},
                     {"/ping", {"text/plain", "pong"}},
                     {"/closed.html",
                      {"text/html", html_with({kCraftScript, kClosedPage}),
                       "Content-Security-Policy: connect-src 'self'\r\n"}}})) {
        g_fast.code = -2;
        return;
    }
    // Possible only after start, which learns the port. The order has to fit next[0] and next[1]
    // in handle_fast.
    const std::vector<weburl::Url> next{*weburl::parse(site.origin() + "/remote.html"),
                                        *weburl::parse(site.origin() + "/closed.html")};

    shell::AppContext ctx = context_with(
        "test.shell.gtk3", {{"/fast.html", html_with({kCraftScript, frame_page_script(), kFastPage})},
                            {"/frame.html", kFramePage}});
    // The first script swaps the key for a getter that hands it over once and deletes itself. The
    // API script, listed second, therefore still finds the key, and nothing is left on the window
    // after that.
    ctx.global_api_scripts = {kKeyCopyScript, shell::global_api_script()};
    ctx.access = local_table({"echo", "echo_text", "drop", "loads", "seq", "report", "unknown", "local_only"});
    // The loopback page may call everything but `local_only`.
    for (const char* k : {"echo", "loads", "report"}) {
        auto pattern = weburl::UrlPattern::compile(site.origin());
        // granted[k] already holds the local grant, and the remote one is added beside it, so the
        // shell's own page keeps its access. The closed page has the same origin as the remote one
        // and lives on the same grants.
        ctx.access.granted[k].push_back(shell::CommandGrant{
            shell::RemoteOrigin{site.origin(), std::move(*pattern)}, {weburl::Glob::compile("main")}, {}, std::nullopt});
    }

    auto app = shell::AppBuilder(std::move(ctx))
                   .invoke_handler([next](shell::Invoke&& call) { return handle_fast(next, std::move(call)); })
                   .setup([](shell::App& app) -> shell::Result<void> {
                       auto w = app.window_builder("main", shell::AppPage{"fast.html"}).inner_size(640, 480).build();
                       if (!w) return std::unexpected(w.error());
                       // The signal fires for each resource that the webview starts to load, and
                       // the prefix picks out the requests to the call address. The handler has no
                       // data pointer, so it counts in the global g_fast.
                       auto hooked = w->with_webview([](WebKitWebView* view) {
                           g_signal_connect(view, "resource-load-started",
                                            G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource,
                                                           WebKitURIRequest*, gpointer) {
                                                const char* uri = webkit_web_resource_get_uri(resource);
                                                if (uri && g_str_has_prefix(uri, "appshell://localhost/__invoke"))
                                                    ++g_fast.invoke_loads;
                                            }),
                                            nullptr);
                       });
                       if (!hooked) return std::unexpected(hooked.error());
                       // Started once for all three pages, so the limit covers them together, the
                       // 64 MiB payloads included.
                       start_watchdog(app, 90s);
                       return {};
                   })
                   .build();
    if (!app) {
        std::fprintf(stderr, "fast build failed: %s\n", app.error().c_str());
        return;
    }
    g_fast.code = app->run_until_exit();
}

TEST(ShellFastPath, LargeCallsFromTheShellsOwnPage) {
    EXPECT_EQ(g_fast.code, 7);
    const Json& r = g_fast.local;
    ASSERT_TRUE(page_reported(r, "page"));

    // Small calls never touch the call address; a large one asks once
    // whether it is open, then goes there.
    EXPECT_EQ(r["loads_small"], r["loads_start"]);
    // 64 * 1024 - 9 is 65527 letters. The JSON around them, {"s":""}, adds 8, which makes 65535,
    // one less than 64 KiB.
    EXPECT_EQ(r["below"], Json::parse(R"({"ok":true,"v":{"kind":"json","s_size":65527,"s_start":"bbbbb"}})"));
    EXPECT_EQ(r["loads_first_big"].get<int>(), r["loads_small"].get<int>() + 2);

    // Arguments and bytes arrive whole, and each call is answered once.
    EXPECT_EQ(r["big_json"], Json::parse(R"({"ok":true,"v":{"kind":"json","s_size":1048576,"s_start":"jjjjj","n":7}})"));
    // Built with the formula that summary uses, from the same pattern that the page fills its
    // array with. A lost, changed or swapped byte would almost surely give another sum.
    std::uint32_t sum = 0;
    for (int i = 0; i < 200000; ++i) sum = sum * 31 + static_cast<std::uint8_t>((i * 7) & 255);
    EXPECT_EQ(r["big_bytes"]["v"], (Json{{"kind", "bytes"}, {"size", 200000}, {"sum", sum}}));

    // The same refusals, in the same words, as for a message.
    EXPECT_EQ(r["big_denied"], Json::parse(R"({"ok":false,"e":"Command denied_cmd not allowed by ACL"})"));
    // The way a call travels must not show in its refusal: the small form goes as a message, the
    // large one as a request.
    EXPECT_EQ(r["small_denied"], r["big_denied"]);
    EXPECT_EQ(r["big_unknown"], Json::parse(R"({"ok":false,"e":"Command unknown not found"})"));
    EXPECT_EQ(r["big_dropped"], Json::parse(R"({"ok":false,"e":"command drop ended without a reply"})"));
    EXPECT_EQ(r["big_bad_arg"]["e"],
              "invalid args `text` for command `echo_text`: invalid type: integer `5`, expected a string");
    // A lone surrogate arrives as U+FFFD, as in a message.
    EXPECT_EQ(r["big_surrogate"]["v"]["s_start"], "a\xEF\xBF\xBD" "b");
    // Six more large calls, each one request.
    EXPECT_EQ(r["loads_big"].get<int>(), r["loads_first_big"].get<int>() + 6);

    // In flight at once, in the order made.
    EXPECT_EQ(r["seq_replies"], 40);
    // Every fourth call, starting with number 1, carries 100000 letters and goes as a request,
    // while the others go as messages. The list shows that the handler still gets them as made,
    // across both ways.
    std::vector<int> expected_order(40);
    for (int i = 0; i < 40; ++i) expected_order[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(g_fast.order, expected_order);

    // The limit.
    EXPECT_EQ(r["at_limit"]["v"]["size"], 64 * 1024 * 1024);
    // The same size plus one byte, sent by hand with the right key, so the size alone can be the
    // reason for the refusal.
    EXPECT_EQ(r["over_limit"], Json::parse(R"({"status":413,"text":"invalid message: the payload is larger than 64 MiB"})"));
    // The text alone has 64 MiB, and the 8 characters of JSON around it put the payload past the
    // limit for requests.
    EXPECT_EQ(r["huge_via_message"], Json::parse(R"({"ok":true,"v":{"kind":"json","s_size":67108864,"s_start":"hhhhh"}})"));
    EXPECT_EQ(r["huge_extra_loads"], 0) << "a payload past the limit goes as a message";

    // Requests by hand.
    EXPECT_EQ(r["wrong_key"], Json::parse(R"({"status":403,"text":"invalid bridge key"})"));
    EXPECT_EQ(r["no_key"], Json::parse(R"({"status":400,"text":"invalid message: no key"})"));
    // The body is 17 KiB of one letter without a line feed, so no head can be found in it.
    EXPECT_EQ(r["no_head"], Json::parse(R"({"status":400,"text":"invalid message: not an object"})"));
    EXPECT_EQ(r["bad_json"], Json::parse(R"({"status":400,"text":"invalid message: arguments not a JSON text"})"));
    EXPECT_EQ(r["right_key"]["status"], 200);
    // The answer to a request is the reply's value as JSON text, here the summary, whose start is
    // cut to five bytes.
    EXPECT_EQ(Json::parse(r["right_key"]["text"].get<std::string>())["s_start"], "by ha");
    // The method is judged first here: a GET is refused as such. A POST without a body, in the
    // next line, isn't an error and gets an empty 204.
    EXPECT_EQ(r["get"], Json::parse(R"({"status":405,"text":"invalid message: not a POST"})"));
    EXPECT_EQ(r["probe"], Json::parse(R"({"status":204,"text":""})"));

    // Patched globals and prototypes saw nothing, and the calls went.
    EXPECT_EQ(r["leaked"], Json::array());
    EXPECT_EQ(r["patched_json"]["v"]["x_size"], 100000);
    // The page sends the same array as for big_bytes, so the sum from above applies again.
    EXPECT_EQ(r["patched_bytes"]["v"]["sum"], sum);

    // Frames: no API; this origin's frame is refused for the key, the
    // data: frame cannot even read the refusal.
    const Json& same = r["same_origin_frame"];
    // This frame shares the page's origin, so it can read its refusal. That makes it possible to
    // check the status and the words, unlike for the data: frame below.
    EXPECT_EQ(same["api"], "undefined");
    EXPECT_EQ(same["status"], 403) << same.dump();
    EXPECT_EQ(same["text"], "invalid bridge key");
    const Json& data = r["data_frame"];
    EXPECT_EQ(data["api"], "undefined");
    EXPECT_TRUE(data.contains("error")) << data.dump();

    // What reached the echo handler: the page's own calls and nothing from
    // the frames or the refused requests.
    std::lock_guard lock(g_fast.m);
    // The frames send 70000 letters, a size that no call of the pages uses, so a summary with that
    // number can come from a frame alone.
    int frames_or_refused = 0;
    for (const auto& e : g_fast.echoes)
        if (e.find("\"s_size\":70000") != std::string::npos) ++frames_or_refused;
    EXPECT_EQ(frames_or_refused, 0);
}

// The page lies on the loopback site, so its calls cross origins and pass the access check through
// the remote grants added in run_fast_app.
TEST(ShellFastPath, LargeCallsFromARemotePage) {
    const Json& r = g_fast.remote;
    ASSERT_TRUE(page_reported(r, "remote page"));

    // Across origins: the answer names the page's origin, so it can read it.
    EXPECT_EQ(r["big"], Json::parse(R"({"ok":true,"v":{"kind":"json","s_size":300000,"s_start":"rrrrr"}})"));
    EXPECT_EQ(r["big_loads"], 2) << "this document's first large call: the question, then the call";
    // The access check judges the webview's address: this origin has no
    // grant for `local_only`, whichever way the call comes.
    EXPECT_EQ(r["big_denied"], Json::parse(R"({"ok":false,"e":"Command local_only not allowed by ACL"})"));
    // Both forms are compared whole, so the large one can't slip past the check or give different
    // words.
    EXPECT_EQ(r["small_denied"], r["big_denied"]);
    EXPECT_EQ(r["wrong_key"], Json::parse(R"({"status":403,"text":"invalid bridge key"})"));
    EXPECT_TRUE(r["data_frame"].contains("error")) << r["data_frame"].dump();

    // The page's service worker is given its own fetches, never a call.
    if (r["sw"] == "controlling") {
        bool saw_ping = false;
        for (const auto& url : r["sw_seen"]) {
            const std::string u = url.get<std::string>();
            EXPECT_FALSE(u.starts_with("appshell:")) << u;
            // A worker that reported nothing would satisfy the check above. Seeing /ping proves
            // that it was reporting.
            saw_ping = saw_ping || u.ends_with("/ping");
        }
        EXPECT_TRUE(saw_ping) << r["sw_seen"].dump();
    } else {
        std::fprintf(stderr, "service worker: %s (its part not checked)\n", r["sw"].dump().c_str());
    }
}

// connect-src 'self' limits the page to its own site, and the call address isn't part of that. The
// calls still have to succeed, by message, whatever their size.
TEST(ShellFastPath, APageKeptFromTheCallAddressSendsMessages) {
    const Json& r = g_fast.closed;
    ASSERT_TRUE(page_reported(r, "closed page"));
    EXPECT_EQ(r["big"], Json::parse(R"({"ok":true,"v":{"kind":"json","s_size":300000,"s_start":"ccccc"}})"));
    EXPECT_EQ(r["big_bytes"]["v"]["size"], 100000);
    EXPECT_EQ(r["requests"], 0) << "the policy lets no request start";
}

}  // namespace

// Runs three apps one after another on the main thread, each with its own loop, and then lets
// gtest judge what they left in g_seen, g_driven and g_fast. A failed build of the first or second
// app ends the program with 1 before any test runs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display: skipped\n");
        return 77;
    }
    // A fresh directory for website data and cache, so a run neither sees nor changes what the
    // user has stored. The variables are set before an app starts threads, since changing the
    // environment can race with a thread that reads it.
    g_autofree gchar* home = g_dir_make_tmp("shell-gtk-XXXXXX", nullptr);
    g_setenv("XDG_DATA_HOME", home, TRUE);
    g_setenv("XDG_CACHE_HOME", home, TRUE);
    // FALSE keeps a value that is already set, so these two can be overridden from outside. The
    // two homes above are always replaced.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    // Static, so the lambdas below can use it without capturing it, and a detached thread can't
    // outlive it while main is still running.
    static Observed seen;
    g_seen = &seen;
    auto app = shell::AppBuilder(test_context())
                   .invoke_handler([](shell::Invoke&& call) { return handle(seen, std::move(call)); })
                   .setup([](shell::App& app) -> shell::Result<void> {
                       ++seen.setup_runs;
                       seen.setup_on_main = shell::App::is_main_thread();
                       // The label has to be "main", the one window that the grants of local_table
                       // name.
                       auto w = app.window_builder("main", shell::AppPage{"index.html"})
                                    .title("Shell test window")
                                    .inner_size(640, 480)
                                    .initialization_script("window.__INIT_SAW_API = typeof window.__TOLVA_SHELL__ === 'object';")
                                    .drag_drop(shell::DragDrop::Page)
                                    .build();
                       if (!w) return std::unexpected(w.error());
                       // Nothing here may block: the watchdog ends a hung run.
                       start_watchdog(app, 60s);
                       return {};
                   })
                   .build();
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
        return 1;
    }
    g_code = app->run_until_exit();

    // Starts from the same context but with another identifier and two plain pages in place of the
    // checking one, as this app is driven from C++ and not from a script.
    auto ctx = test_context();
    ctx.config.identifier = "test.shell.gtk2";
    // The cast is right because context_with puts a PageAssets there.
    static_cast<PageAssets*>(ctx.assets.get())->pages["/two.html"] = "<!doctype html><p>two</p>";
    static_cast<PageAssets*>(ctx.assets.get())->pages["/index.html"] = "<!doctype html><p>one</p>";
    // Declared before the app, whose setup fills it in through a reference.
    std::thread driver;
    auto second = shell::AppBuilder(std::move(ctx))
                      .setup([&driver](shell::App& app) -> shell::Result<void> {
                          auto w = app.window_builder("w1", shell::AppPage{"index.html"}).maximized(true).build();
                          if (!w) return std::unexpected(w.error());
                          // Started after w1 is built, because drive looks that window up first
                          // and gives up without it.
                          driver = std::thread(drive, app);
                          start_watchdog(app, 60s);
                          return {};
                      })
                      .build();
    if (!second) {
        std::fprintf(stderr, "second build failed: %s\n", second.error().c_str());
        return 1;
    }
    g_driven.code = second->run_until_exit();
    // The loop ends when drive closes w1, but the thread may still be on its way out. Joining
    // makes its results readable here, and a thread that was never joined would end the program in
    // its destructor.
    driver.join();
    // The loop is over by now, so these lines record what a late caller gets: an error for exit,
    // and no window under the old label.
    auto late = second->exit(5);
    g_driven.exit_after_end = late ? "delivered" : late.error();
    if (auto w = second->window("w1")) {
        g_driven.op_after_end = "w1 still listed";
    } else {
        g_driven.op_after_end = "none";
    }
    // Last, and without a return value: a failure stays in g_fast.code and turns up in the tests.
    run_fast_app();
    return RUN_ALL_TESTS();
}
