// The webview plugin's queries. Every window holds one webview under its
// own label.
#include "registry.hpp"

namespace shell::detail {

PluginAnswer run_webview_command(AppState& app, WindowState& caller, std::string_view command, const Args& args) {
    if (command == "get_all_webviews") {
        Json list = Json::array();
        std::lock_guard lock(app.windows_mutex);
        for (const auto& w : app.windows)
            if (w->alive) list.push_back(Json{{"label", w->label}, {"windowLabel", w->label}});
        return list;
    }
    if (command != "webview_position" && command != "webview_size" && command != "internal_toggle_devtools")
        return std::nullopt;

    auto target = target_window(app, caller, args);
    if (!target) return std::unexpected(target.error());
    WindowState& w = **target;
    GtkWidget* view = GTK_WIDGET(w.webview.get());

    if (command == "webview_position") {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(view, GTK_WIDGET(w.window.get()), 0, 0, &x, &y);
        return Json{{"x", x}, {"y", y}};
    }
    if (command == "webview_size") {
        GtkAllocation a;
        gtk_widget_get_allocation(view, &a);
        return Json{{"width", a.width}, {"height", a.height}};
    }
    // internal_toggle_devtools
    WebKitSettings* settings = webkit_web_view_get_settings(w.webview.get());
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.webview.get());
    if (webkit_web_inspector_get_web_view(inspector) != nullptr)
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    return Json(nullptr);
}

}  // namespace shell::detail
