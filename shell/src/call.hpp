// One page call on its way through the shell, whichever way it came (a
// script message, or a request to the app scheme's call address): the one
// reply it gets, and the order in which it is checked and routed.
#pragma once

#include <functional>
#include <memory>

#include "app_state.hpp"
#include "message.hpp"

namespace shell::detail {

// The one reply of one call. Finished on the GUI thread; the first result
// wins and every later one is dropped. A channel dropped unfinished on the
// GUI thread answers "the call got no reply".
class ReplyChannel {
public:
    using Deliver = std::move_only_function<void(const Result<Json>&)>;
    explicit ReplyChannel(Deliver deliver) : deliver_(std::make_unique<Deliver>(std::move(deliver))) {}
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    ~ReplyChannel();

    void finish(const Result<Json>& result);

private:
    std::unique_ptr<Deliver> deliver_;
};

// The sink of a call's `Reply`: at once on the GUI thread, else through
// its queue.
[[nodiscard]] Reply::Sink reply_sink(const std::shared_ptr<AppState>& app, std::shared_ptr<ReplyChannel> channel);

// The window whose webview this is, if it is one of ours.
[[nodiscard]] std::shared_ptr<WindowState> window_of_webview(const AppState& app, WebKitWebView* view);

// The origin of the document `caller` shows, as the access check judges
// it; `url` keeps what a remote origin points into.
struct CallerPage {
    std::optional<weburl::Url> url;
    bool local = false;
};
[[nodiscard]] CallerPage caller_page(const WindowState& caller);

// Key, access check, then a built-in plugin or the program's handler;
// exactly one result reaches `channel`. GUI thread.
void dispatch_call(AppState& app, const std::shared_ptr<WindowState>& caller,
                   const std::shared_ptr<ReplyChannel>& channel, BridgeMessage message);

// Answers a request to the app scheme; takes over `headers`.
void respond_to_scheme_request(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                               const char* type, SoupMessageHeaders* headers);

// A request to the app scheme's call address (call_request.cpp).
void serve_call_request(AppState& app, WebKitURISchemeRequest* request);

}  // namespace shell::detail
