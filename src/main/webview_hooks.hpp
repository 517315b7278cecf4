// Media features and permission requests of the main window's webview.
#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace rix {

// Turns on WebRTC and media streams.
void enable_webrtc(WebKitWebView* webview);

// Grants location and camera/microphone requests while the webview shows a
// page on `expected_host`; refuses every other request.
void connect_permission_request(const std::optional<std::string>& expected_host, WebKitWebView* webview);

}  // namespace rix
