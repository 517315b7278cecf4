// The window plugin's queries, answered from GTK state. Positions and sizes
// are logical pixels (multiply by `scale_factor` for device pixels).
#include <cctype>

#include "registry.hpp"

namespace shell::detail {

namespace {

Json point(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json size(int w, int h) { return Json{{"width", w}, {"height", h}}; }

Json monitor_json(GdkMonitor* m) {
    if (m == nullptr) return nullptr;
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    const char* model = gdk_monitor_get_model(m);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"position", point(g.x, g.y)},
                {"size", size(g.width, g.height)},
                {"work_area", Json{{"position", point(wa.x, wa.y)}, {"size", size(wa.width, wa.height)}}},
                {"scale_factor", gdk_monitor_get_scale_factor(m)}};
}

GdkDisplay* display_of(WindowState& w) { return gtk_widget_get_display(GTK_WIDGET(w.window.get())); }

GdkMonitor* primary(GdkDisplay* d) {
    if (GdkMonitor* m = gdk_display_get_primary_monitor(d)) return m;
    return gdk_display_get_n_monitors(d) > 0 ? gdk_display_get_monitor(d, 0) : nullptr;
}

bool contains(const GdkRectangle& r, int x, int y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

PluginAnswer run_window_command(AppState& app, WindowState& caller, std::string_view command, const Args& args) {
    if (command == "get_all_windows") {
        Json labels = Json::array();
        std::lock_guard lock(app.windows_mutex);
        for (const auto& w : app.windows)
            if (w->alive) labels.push_back(w->label);
        return labels;
    }
    if (command == "available_monitors") {
        GdkDisplay* d = display_of(caller);
        Json list = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
        return list;
    }
    if (command == "primary_monitor") return monitor_json(primary(display_of(caller)));
    if (command == "monitor_from_point") {
        auto x = args.required<double>("x");
        if (!x) return std::unexpected(x.error());
        auto y = args.required<double>("y");
        if (!y) return std::unexpected(y.error());
        GdkDisplay* d = display_of(caller);
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(d, i);
            GdkRectangle g;
            gdk_monitor_get_geometry(m, &g);
            if (contains(g, static_cast<int>(*x), static_cast<int>(*y))) return monitor_json(m);
        }
        return Json(nullptr);
    }
    if (command == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display_of(caller));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) return std::unexpected(std::string("no pointer device"));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return point(x, y);
    }
    if (command == "activity_name" || command == "scene_identifier")
        return std::unexpected("plugin:window|" + std::string(command) + ": not available on this platform");

    // Queries of one window: `label` or the caller's.
    static constexpr std::string_view kWindowQueries[] = {
        "scale_factor",   "inner_position", "outer_position", "inner_size",      "outer_size",
        "is_fullscreen",  "is_minimized",   "is_maximized",   "is_focused",      "is_decorated",
        "is_resizable",   "is_maximizable", "is_minimizable", "is_closable",     "is_visible",
        "is_enabled",     "title",          "current_monitor", "theme",          "is_always_on_top",
        "internal_toggle_maximize"};
    bool known = false;
    for (auto q : kWindowQueries) known = known || q == command;
    if (!known) return std::nullopt;

    auto target = target_window(app, caller, args);
    if (!target) return std::unexpected(target.error());
    WindowState& w = **target;
    GtkWindow* win = w.window.get();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));

    if (command == "scale_factor") return Json(gtk_widget_get_scale_factor(GTK_WIDGET(win)));
    if (command == "inner_position") {
        int x = 0, y = 0;
        if (gdk)
            gdk_window_get_origin(gdk, &x, &y);
        else
            gtk_window_get_position(win, &x, &y);
        return point(x, y);
    }
    if (command == "outer_position" || command == "outer_size") {
        GdkRectangle frame{0, 0, 0, 0};
        if (gdk) {
            gdk_window_get_frame_extents(gdk, &frame);
        } else {
            gtk_window_get_position(win, &frame.x, &frame.y);
            gtk_window_get_size(win, &frame.width, &frame.height);
        }
        return command == "outer_position" ? point(frame.x, frame.y) : size(frame.width, frame.height);
    }
    if (command == "inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(win, &width, &height);
        return size(width, height);
    }
    if (command == "is_fullscreen") return Json(w.fullscreen);
    if (command == "is_minimized") return Json(w.minimized);
    if (command == "is_maximized") return Json(w.maximized);
    if (command == "is_focused") return Json(gtk_window_is_active(win) != FALSE);
    if (command == "is_decorated") return Json(gtk_window_get_decorated(win) != FALSE);
    if (command == "is_resizable" || command == "is_maximizable") return Json(gtk_window_get_resizable(win) != FALSE);
    if (command == "is_minimizable") return Json(true);
    if (command == "is_closable") return Json(gtk_window_get_deletable(win) != FALSE);
    if (command == "is_visible") return Json(gtk_widget_get_visible(GTK_WIDGET(win)) != FALSE);
    if (command == "is_enabled") return Json(gtk_widget_get_sensitive(GTK_WIDGET(win)) != FALSE);
    if (command == "is_always_on_top") return Json(w.always_on_top);
    if (command == "title") {
        const char* title = gtk_window_get_title(win);
        return Json(title ? title : "");
    }
    if (command == "current_monitor") {
        if (gdk == nullptr) return Json(nullptr);
        return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
    }
    if (command == "theme") {
        gboolean prefer_dark = FALSE;
        g_autofree gchar* theme = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &theme, nullptr);
        bool dark = prefer_dark || (theme && lower(theme).find("dark") != std::string::npos);
        return Json(dark ? "dark" : "light");
    }
    // internal_toggle_maximize
    if (gtk_window_get_resizable(win)) {
        if (w.maximized)
            gtk_window_unmaximize(win);
        else
            gtk_window_maximize(win);
    }
    return Json(nullptr);
}

}  // namespace shell::detail
