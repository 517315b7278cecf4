// The app scheme: pages of the program's embedded asset table, served
// under appshell://localhost/<path>, and the call address (call_request.cpp).
#include <libsoup/soup.h>

#include "call.hpp"
#include "call_frame.hpp"

namespace shell::detail {

namespace {

struct MimeType {
    std::string_view extension;
    const char* type;
};

constexpr MimeType kMimeTypes[] = {
    {".html", "text/html"},        {".htm", "text/html"},           {".js", "text/javascript"},
    {".mjs", "text/javascript"},   {".css", "text/css"},            {".json", "application/json"},
    {".svg", "image/svg+xml"},     {".png", "image/png"},           {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},       {".gif", "image/gif"},           {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"}, {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
    {".woff", "font/woff"},        {".txt", "text/plain"},
};

// Matches the end of the path without regard to case. Each extension starts with its dot, so
// "x.mjs" does not match ".js" and the table's order does not matter. The copies give
// g_ascii_strcasecmp the terminated strings it needs.
const char* mime_type_of(std::string_view path) {
    for (const auto& m : kMimeTypes)
        if (path.size() >= m.extension.size() &&
            g_ascii_strcasecmp(std::string(path.substr(path.size() - m.extension.size())).c_str(),
                               std::string(m.extension).c_str()) == 0)
            return m.type;
    return "application/octet-stream";
}

// Answers a request either as a call or as an asset. The call address is compared before any asset
// lookup, so an asset stored under that path is not reachable.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppState*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    if (path == kCallPath) {
        serve_call_request(*app, request);
        return;
    }
    if (path.empty() || path == "/") path = "/index.html";

    // Both answers below hand this list to respond_to_scheme_request, which passes it on to the
    // response, so it is not freed here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");

    std::optional<std::string> body;
    // Without an asset table the body stays empty and the request ends as a 404.
    if (app->context.assets) body = app->context.assets->get(path);
    if (!body) {
        respond_to_scheme_request(request, 404, "Not Found", "not found", "text/plain", headers);
        return;
    }
    const char* type = mime_type_of(path);
    // The policy goes only with HTML answers, and only when one is configured.
    if (app->context.config.csp && std::string_view(type) == "text/html") {
        std::string policy = *app->context.config.csp;
        std::string sources;
        // Each hash becomes a quoted source: algorithm "sha256" with value V adds 'sha256-V'. A
        // page without hashes gets the configured policy unchanged.
        for (const auto& h : app->context.assets->csp_hashes(path)) sources += " '" + h.algorithm + "-" + h.value + "'";
        if (!sources.empty()) policy += "; script-src 'self'" + sources;
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    respond_to_scheme_request(request, 200, "OK", std::move(*body), type, headers);
}

}  // namespace

// Wraps the body in a memory stream and finishes the request with it. headers must be a list the
// caller owns, as ownership passes on here.
void respond_to_scheme_request(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                               const char* type, SoupMessageHeaders* headers) {
    const gsize size = body.size();
    // The string moves to the heap because the stream may read it after this function returns. A
    // short string keeps its characters inside the object, so the object itself needs a fixed
    // address; the callback deletes it with the last reference to the bytes.
    auto* bytes = new std::string(std::move(body));
    GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GPtr<GInputStream> stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data));
    // The stream holds its own reference to the bytes.
    g_bytes_unref(data);
    GPtr<WebKitURISchemeResponse> response = GPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    // The response takes over the header list.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// on_request gets &app as a plain pointer with no destroy callback, so app must outlive the
// requests this context can make.
void register_app_scheme(AppState& app, WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, on_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    // Remote pages reach the call address with CORS requests; an answer
    // names the one origin allowed to read it.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

// One leading slash is dropped, so "a.html" and "/a.html" give the same address. An empty path
// gives the root, which on_request serves as /index.html.
std::string app_page_uri(std::string_view path) {
    std::string uri = std::string(kAppScheme) + "://" + kAppHost + "/";
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    uri += path;
    return uri;
}

}  // namespace shell::detail
