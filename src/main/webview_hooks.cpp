#include "webview_hooks.hpp"

#include <webkit2/webkit2.h>

#include <weburl/url.hpp>

namespace rix {

void enable_webrtc(WebKitWebView* webview)
{
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    if (settings == nullptr)
        return;
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

namespace {

bool page_is_on(WebKitWebView* webview, const std::optional<std::string>& expected_host)
{
    const char* uri = webkit_web_view_get_uri(webview);
    if (uri == nullptr)
        return false;
    auto url = weburl::parse(uri);
    if (!url || !url->has_host() || !expected_host)
        return false;
    return url->hostname() == *expected_host;
}

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data)
{
    const auto& expected_host = *static_cast<const std::optional<std::string>*>(data);
    GType type = G_OBJECT_TYPE(request);
    bool grantable = g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
                     g_type_is_a(type, webkit_user_media_permission_request_get_type());
    if (grantable && page_is_on(webview, expected_host))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

void connect_permission_request(const std::optional<std::string>& expected_host, WebKitWebView* webview)
{
    auto* host = new std::optional<std::string>(expected_host);
    g_signal_connect_data(
        webview, "permission-request", G_CALLBACK(on_permission_request), host,
        [](gpointer data, GClosure*) { delete static_cast<std::optional<std::string>*>(data); },
        static_cast<GConnectFlags>(0));
}

}  // namespace rix
