// The event plugin: page listeners and page-emitted events.
#include "registry.hpp"

namespace shell::detail {

namespace {

// emit_to's target: a webview label, or an object carrying one.
Result<std::string> target_label(const Args& args) {
    auto target = args.required<Json>("target");
    if (!target) return std::unexpected(target.error());
    if (target->is_string()) return target->get<std::string>();
    if (target->is_object()) {
        auto label = target->find("label");
        if (label != target->end() && label->is_string()) return label->get<std::string>();
    }
    return std::unexpected(std::string("emit_to: `target` must be a webview label or an object with a `label`"));
}

}  // namespace

PluginAnswer run_event_command(AppState& app, WindowState& caller, std::string_view command, const Args& args) {
    if (command == "listen") {
        auto event = args.required<std::string>("event");
        if (!event) return std::unexpected(event.error());
        auto id = args.required<std::uint64_t>("handler");
        if (!id) return std::unexpected(id.error());
        // The same validation as emit, so a listener can always be reached.
        if (event->empty()) return std::unexpected(std::string("invalid event name"));
        app.listeners.push_back(Listener{caller.label, *event, *id});
        return Json(*id);
    }
    if (command == "unlisten") {
        auto event = args.required<std::string>("event");
        if (!event) return std::unexpected(event.error());
        auto id = args.required<std::uint64_t>("eventId");
        if (!id) return std::unexpected(id.error());
        std::erase_if(app.listeners, [&](const Listener& l) {
            return l.webview == caller.label && l.id == *id && l.event == *event;
        });
        return Json(nullptr);
    }
    if (command == "emit" || command == "emit_to") {
        std::optional<std::string> target;
        if (command == "emit_to") {
            auto label = target_label(args);
            if (!label) return std::unexpected(label.error());
            target = std::move(*label);
        }
        auto event = args.required<std::string>("event");
        if (!event) return std::unexpected(event.error());
        auto payload = args.optional<Json>("payload");
        if (!payload) return std::unexpected(payload.error());
        App handle = app.handle();
        Json value = payload->value_or(Json(nullptr));
        auto sent = target ? handle.emit_to(*target, *event, value) : handle.emit(*event, value);
        if (!sent) return std::unexpected(sent.error());
        return Json(nullptr);
    }
    return std::nullopt;
}

}  // namespace shell::detail
