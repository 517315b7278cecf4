#include "message.hpp"

#include "base64.hpp"

namespace shell::detail {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<BridgeMessage> parse_message(std::string_view json_text) {
    Json outer = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (outer.is_discarded() || !outer.is_object()) return std::unexpected("invalid message: not an object");
    auto key = outer.find("k");
    auto command = outer.find("c");
    if (key == outer.end() || !key->is_string()) return std::unexpected("invalid message: no key");
    if (command == outer.end() || !command->is_string()) return std::unexpected("invalid message: no command");

    BridgeMessage message{key->get<std::string>(), command->get<std::string>(), {}};
    auto args = outer.find("a");
    auto bytes = outer.find("b");
    if (args != outer.end() && bytes != outer.end())
        return std::unexpected("invalid message: both arguments and bytes");
    if (bytes != outer.end()) {
        if (!bytes->is_string()) return std::unexpected("invalid message: bytes not base64");
        auto decoded = base64_decode(bytes->get_ref<const std::string&>());
        if (!decoded) return std::unexpected("invalid message: bytes not base64");
        message.payload = Payload::from_bytes(std::move(*decoded));
    } else if (args != outer.end()) {
        if (!args->is_string()) return std::unexpected("invalid message: arguments not a JSON text");
        Json inner = Json::parse(args->get_ref<const std::string&>(), nullptr, false);
        if (inner.is_discarded()) return std::unexpected("invalid message: arguments not a JSON text");
        message.payload = Payload::from_json(std::move(inner));
    }
    return message;
}

std::string encode_reply(const Result<Json>& reply) {
    Json out = Json::object();
    if (reply) {
        out["ok"] = true;
        out["v"] = *reply;
    } else {
        out["ok"] = false;
        out["e"] = reply.error();
    }
    return dump_json(out);
}

std::optional<PluginCommand> split_plugin_command(std::string_view key) {
    if (!key.starts_with(kPluginPrefix)) return std::nullopt;
    std::string_view rest = key.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
    return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace shell::detail
