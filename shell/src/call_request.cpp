// Calls that arrive as the body of a POST to appshell://localhost/__invoke:
// the page script's path for large payloads, which a script message would
// carry as JSON in JSON (and bytes as base64) through several copies. The
// call then takes the same road as a message (call.hpp); its reply is the
// response:
//
//   200  the value, as JSON
//   204  an empty body: the page script asking whether this path works
//   4xx  a refusal, its text as the body (the message path's texts)
//
// Which webview asked, WebKit tells; the origin that the access check
// judges is that webview's committed top-level address, never the request's
// Origin header, which a frame of another site would set to its own.
#include <libsoup/soup.h>

#include <algorithm>

#include "bridge_key.hpp"
#include "call.hpp"
#include "call_frame.hpp"

namespace shell::detail {

namespace {

constexpr std::size_t kReadStep = std::size_t{1} << 20;
constexpr std::size_t kBodyLimit = kCallHeadLimit + 1 + kCallPayloadLimit;
// A stream of chunks reads one body after the other: its buffer is kept
// for the next (GUI thread only), so that its pages are neither cleared
// nor faulted in again. A larger one is given back to the system.
constexpr std::size_t kKeptBuffer = std::size_t{8} << 20;

std::string& spare_buffer() {
    static std::string spare;
    return spare;
}

std::string take_buffer() { return std::exchange(spare_buffer(), std::string()); }

void give_back(std::string&& buffer) {
    if (buffer.size() <= kKeptBuffer && buffer.size() > spare_buffer().size()) spare_buffer() = std::move(buffer);
    std::string().swap(buffer);
}

// The origin allowed to read the answer: the caller's top-level document's.
// An opaque origin gets none, so an answer is never readable by every
// sandboxed or data: frame that shares the "null" origin.
std::string allowed_origin(const WindowState& caller) {
    const CallerPage page = caller_page(caller);
    if (page.local) return std::string(kAppScheme) + "://" + kAppHost;
    if (!page.url) return {};
    std::string origin = page.url->origin();
    return origin == "null" ? std::string() : origin;
}

void answer(WebKitURISchemeRequest* request, const std::string& allow_origin, int status, const char* reason,
            std::string body, const char* type) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (!allow_origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    respond_to_scheme_request(request, status, reason, std::move(body), type, headers);
}

void answer_result(WebKitURISchemeRequest* request, const std::string& allow_origin, const Result<Json>& result) {
    if (result)
        answer(request, allow_origin, 200, "OK", dump_json(*result), "application/json");
    else
        answer(request, allow_origin, 400, "Rejected", result.error(), "text/plain; charset=utf-8");
}

// One request whose body is being read. Owned by the read in flight.
struct PendingCall {
    std::weak_ptr<AppState> app;
    std::weak_ptr<WindowState> caller;
    GPtr<WebKitURISchemeRequest> request;
    GPtr<GInputStream> body;
    std::string allow_origin;
    std::string buffer = take_buffer();  // [0, filled) read so far; its size is room
    std::size_t filled = 0;
    std::optional<CallHead> head;
    std::size_t payload_start = 0;

    PendingCall() = default;
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { give_back(std::move(buffer)); }

    void reply_text(int status, const char* reason, std::string text) {
        answer(request.get(), allow_origin, status, reason, std::move(text), "text/plain; charset=utf-8");
    }
};

void read_more(std::unique_ptr<PendingCall> call);

// What the bytes so far allow: false once the request is answered.
bool take_in(PendingCall& call, AppState& app) {
    if (!call.head) {
        std::string_view start(call.buffer.data(), call.filled);
        auto end = call_head_end(start);
        if (!end) {
            if (!head_too_long(start)) return true;
            call.reply_text(400, "Bad Request", "invalid message: not an object");
            return false;
        }
        auto head = parse_call_head(start.substr(0, *end));
        if (!head) {
            call.reply_text(400, "Bad Request", head.error());
            return false;
        }
        // Checked again with the rest of the call; here it keeps a caller
        // without the key from making the shell hold its body.
        if (!key_matches(app.key, head->key)) {
            call.reply_text(403, "Forbidden", "invalid bridge key");
            return false;
        }
        call.head = std::move(*head);
        call.payload_start = *end + 1;
    }
    if (call.filled - call.payload_start > kCallPayloadLimit) {
        call.reply_text(413, "Content Too Large", payload_too_large_text());
        return false;
    }
    return true;
}

void run_call(PendingCall& call, AppState& app) {
    if (call.filled == 0) {
        // An empty body: the page script asking whether this path is open.
        call.reply_text(204, "No Content", std::string());
        return;
    }
    if (!call.head) {
        call.reply_text(400, "Bad Request", "invalid message: not an object");
        return;
    }
    std::string command = call.head->command;
    auto caller = call.caller.lock();
    if (!caller || !caller->alive) {
        call.reply_text(400, "Rejected", "command " + command + ": the calling webview has no window");
        return;
    }
    std::string_view payload(call.buffer.data() + call.payload_start, call.filled - call.payload_start);
    auto message = parse_call_payload(std::move(*call.head), payload);
    if (!message) {
        call.reply_text(400, "Bad Request", message.error());
        return;
    }
    give_back(std::move(call.buffer));  // the payload now lives in the message
    auto channel = std::make_shared<ReplyChannel>(
        [request = std::move(call.request), allow_origin = call.allow_origin](const Result<Json>& result) {
            answer_result(request.get(), allow_origin, result);
        });
    try {
        dispatch_call(app, caller, channel, std::move(*message));
    } catch (...) {
        channel->finish(std::unexpected(std::string("internal error while handling the call")));
    }
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    g_autoptr(GError) error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    auto app = call->app.lock();
    if (!app) return;
    if (n < 0) {
        call->reply_text(400, "Bad Request", std::string("invalid message: the body could not be read: ") + error->message);
        return;
    }
    if (n == 0) {
        run_call(*call, *app);
        return;
    }
    call->filled += static_cast<std::size_t>(n);
    if (take_in(*call, *app)) read_more(std::move(call));
}

void read_more(std::unique_ptr<PendingCall> call) {
    if (call->filled == call->buffer.size()) {
        // Doubling: a body of unknown length arrives in few reads. One
        // byte past the limit is room enough to see that it is too long.
        const std::size_t want = std::max(call->filled + kReadStep, call->buffer.size() * 2);
        call->buffer.resize(std::min(want, kBodyLimit + 1));
    }
    const std::size_t room = call->buffer.size() - call->filled;
    if (room == 0) {
        // Not reached: a body this long was refused as too large already.
        call->reply_text(413, "Content Too Large", payload_too_large_text());
        return;
    }
    GInputStream* body = call->body.get();
    char* into = call->buffer.data() + call->filled;
    g_input_stream_read_async(body, into, room, G_PRIORITY_DEFAULT, nullptr, on_read, call.release());
}

}  // namespace

void serve_call_request(AppState& app, WebKitURISchemeRequest* request) {
    auto caller = window_of_webview(app, webkit_uri_scheme_request_get_web_view(request));
    const std::string allow_origin = caller ? allowed_origin(*caller) : std::string();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
        answer(request, allow_origin, 405, "Method Not Allowed", "invalid message: not a POST",
               "text/plain; charset=utf-8");
        return;
    }
    if (!caller || !caller->alive) {
        answer(request, allow_origin, 403, "Forbidden", "invalid message: no calling webview",
               "text/plain; charset=utf-8");
        return;
    }
    GPtr<GInputStream> body = GPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!body) {
        // No body: the page script asking whether this path is open to it.
        answer(request, allow_origin, 204, "No Content", std::string(), "text/plain");
        return;
    }
    auto call = std::make_unique<PendingCall>();
    call->app = app.weak_from_this();
    call->caller = caller;
    call->request = GPtr<WebKitURISchemeRequest>::ref(request);
    call->body = std::move(body);
    call->allow_origin = allow_origin;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        const goffset length = soup_message_headers_get_content_length(headers);
        if (length > static_cast<goffset>(kBodyLimit)) {
            call->reply_text(413, "Content Too Large", payload_too_large_text());
            return;
        }
        const auto wanted = static_cast<std::size_t>(length) + 1;
        if (length > 0 && call->buffer.size() < wanted) call->buffer.resize(wanted);
    }
    read_more(std::move(call));
}

}  // namespace shell::detail
