// The command bridge: the script message handler every webview gets, the
// order in which a call is checked and routed, the one reply of each call,
// and events from native code to page listeners.
#include <map>

#include "bridge_key.hpp"
#include "call.hpp"
#include "message.hpp"
#include "registry.hpp"
#include "shell/access.hpp"

namespace shell::detail {

namespace {

// The key reaches the API script through a property that reads once and
// removes itself; a later script (the page's) finds nothing. A clean-up
// script after the global API scripts removes it also when no API script
// took it.
std::string key_handoff_script(std::string_view key) {
    std::string s =
        "Object.defineProperty(window,\"__TOLVA_SHELL_KEY__\",{configurable:true,enumerable:false,"
        "get:(()=>{let k=\"";
    s += key;  // hex digits only
    s += "\";return()=>{const v=k;k=null;delete window.__TOLVA_SHELL_KEY__;return v;};})()});";
    return s;
}

constexpr const char* kKeyCleanupScript = "delete window.__TOLVA_SHELL_KEY__;";

// Native-to-page delivery: the API script defines this function as a
// read-only, non-configurable property before any page script runs.
constexpr const char* kDeliverBody = "return window.__TOLVA_SHELL_DELIVER__(k, e, p, ids);";

void add_script(WebKitUserContentManager* content, std::string_view source) {
    std::string text(source);
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The reply of a message: a JSON text (see message.hpp).
struct ScriptReply {
    struct Unref {
        void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
    };
    std::unique_ptr<WebKitScriptMessageReply, Unref> reply;
    GPtr<JSCValue> message;

    void operator()(const Result<Json>& result) {
        std::string text = encode_reply(result);
        JSCContext* context = jsc_value_get_context(message.get());
        GPtr<JSCValue> value = GPtr<JSCValue>::adopt(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto raw = static_cast<WindowState*>(data);
    auto app = raw->app.lock();
    auto caller = app ? app->find_window(raw->label) : nullptr;
    if (!caller || !caller->alive) return FALSE;
    auto channel = std::make_shared<ReplyChannel>(ScriptReply{
        std::unique_ptr<WebKitScriptMessageReply, ScriptReply::Unref>(webkit_script_message_reply_ref(reply)),
        GPtr<JSCValue>::ref(value)});
    // The page script posts its call as a JSON text. Turning a script
    // string into UTF-8 stops at a lone surrogate or a NUL; the page
    // script's text has neither (JSON.stringify escapes both), and a
    // poster that cut a message short that way could as well have sent
    // the shorter message. Anything else is read as its JSON form.
    g_autofree gchar* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (json == nullptr) {
        channel->finish(std::unexpected(std::string("invalid message: not an object")));
        return TRUE;
    }
    try {
        auto message = parse_message(json);
        if (!message) {
            channel->finish(std::unexpected(message.error()));
            return TRUE;
        }
        dispatch_call(*app, caller, channel, std::move(*message));
    } catch (...) {
        // Nothing may unwind into WebKit; the page still gets its answer.
        channel->finish(std::unexpected(std::string("internal error while handling the call")));
    }
    return TRUE;
}

}  // namespace

ReplyChannel::~ReplyChannel() {
    if (!deliver_) return;
    if (!on_main_thread()) {
        // Only when the loop has ended: WebKit objects may not be touched
        // from here, and the process is ending anyway.
        (void)deliver_.release();
        return;
    }
    finish(std::unexpected(std::string("the call got no reply")));
}

void ReplyChannel::finish(const Result<Json>& result) {
    if (!deliver_) return;
    std::unique_ptr<Deliver> deliver = std::move(deliver_);
    (*deliver)(result);
}

Reply::Sink reply_sink(const std::shared_ptr<AppState>& app, std::shared_ptr<ReplyChannel> channel) {
    // On the GUI thread the reply goes out at once: a round trip through
    // the queue would cost the call a main-loop pass. From any other
    // thread it waits for the GUI thread.
    return [weak = std::weak_ptr<AppState>(app), channel = std::move(channel)](Result<Json> result) mutable {
        if (on_main_thread()) {
            channel->finish(result);
            return;
        }
        auto app = weak.lock();
        if (!app) return;
        app->post([channel = std::move(channel), result = std::move(result)](bool run) mutable {
            if (run) channel->finish(result);
        });
    };
}

std::shared_ptr<WindowState> window_of_webview(const AppState& app, WebKitWebView* view) {
    if (view == nullptr) return nullptr;
    std::lock_guard lock(app.windows_mutex);
    for (const auto& w : app.windows)
        if (w->webview.get() == view) return w;
    return nullptr;
}

CallerPage caller_page(const WindowState& caller) {
    CallerPage page;
    if (auto parsed = weburl::parse(caller.current_uri())) {
        page.local = parsed->scheme() == kAppScheme;
        page.url = std::move(*parsed);
    }
    return page;
}

void dispatch_call(AppState& app, const std::shared_ptr<WindowState>& caller,
                   const std::shared_ptr<ReplyChannel>& channel, BridgeMessage message) {
    // 1. The key: a call from any frame but the top one stops here.
    if (!key_matches(app.key, message.key)) {
        channel->finish(std::unexpected(std::string("invalid bridge key")));
        return;
    }
    const std::string& command = message.command;

    // 2. The access check, with the origin of the document the webview
    // shows: the shell's own scheme is local, anything else remote.
    const CallerPage page = caller_page(*caller);
    CallerOrigin origin = CallerRemote{nullptr};
    if (page.local)
        origin = CallerLocal{};
    else if (page.url)
        origin = CallerRemote{&*page.url};
    const bool is_plugin = command.starts_with("plugin:");
    if (is_plugin || app.context.access.own_commands_checked) {
        if (!check_access(app.context.access, command, caller->label, caller->label, origin)) {
            channel->finish(std::unexpected(not_allowed_text(command)));
            return;
        }
    }

    // 3. A built-in plugin, or the program's handler.
    auto not_found = [&command] { return std::unexpected("Command " + command + " not found"); };
    Invoke call(app.handle(), command, std::move(message.payload), caller->label,
                Reply(command, reply_sink(app.shared_from_this(), channel)));
    if (is_plugin) {
        auto split = split_plugin_command(command);
        if (!split || !run_plugin_command(app, caller, *split, call)) channel->finish(not_found());
        return;
    }
    bool handled = false;
    if (app.handler) {
        try {
            handled = app.handler(std::move(call));
        } catch (...) {
            // The call's reply, wherever it is now, answers the page.
            handled = true;
        }
    }
    if (!handled) channel->finish(not_found());
}

void add_document_start_scripts(AppState& app, WebKitUserContentManager* content, std::string_view init_script) {
    add_script(content, key_handoff_script(app.key));
    for (std::string_view script : app.context.global_api_scripts) add_script(content, script);
    add_script(content, kKeyCleanupScript);
    if (!init_script.empty()) add_script(content, init_script);
}

void connect_bridge(AppState&, WindowState& window) {
    WebKitUserContentManager* content = window.content.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
}

void AppState::deliver(const std::optional<std::string>& target, std::string_view event, const Json& payload) {
    std::map<std::string, std::vector<std::uint64_t>> by_webview;
    for (const auto& l : listeners)
        if (l.event == event && (!target || l.webview == *target)) by_webview[l.webview].push_back(l.id);
    if (by_webview.empty()) return;
    const std::string payload_text = dump_json(payload);
    const std::string event_text(event);
    for (const auto& [label, ids] : by_webview) {
        auto w = find_window(label);
        if (!w || !w->alive || !w->webview) continue;
        const std::string ids_text = dump_json(Json(ids));
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "k", g_variant_new_string(key.c_str()));
        g_variant_builder_add(&args, "{sv}", "e", g_variant_new_string(event_text.c_str()));
        g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(payload_text.c_str()));
        g_variant_builder_add(&args, "{sv}", "ids", g_variant_new_string(ids_text.c_str()));
        webkit_web_view_call_async_javascript_function(w->webview.get(), kDeliverBody, -1,
                                                       g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
    }
}

void AppState::drop_listeners(std::string_view webview) {
    std::erase_if(listeners, [&](const Listener& l) { return l.webview == webview; });
}

}  // namespace shell::detail
