/*
 * Cuts a request body at its first line feed into a JSON head and a payload, and builds the
 * BridgeMessage from the two. The steps can run one at a time while bytes still arrive, or in one
 * go through parse_call_body. A refusal comes back as an error text in the Result.
 */
#include "call_frame.hpp"


namespace shell::detail {

std::optional<std::size_t> call_head_end(std::string_view start) {
    // The search window is one byte wider than the limit, so a head of exactly 16384 bytes still
    // counts when its line feed sits at index 16384.
    const std::size_t end = start.substr(0, kCallHeadLimit + 1).find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    return end;
}

bool head_too_long(std::string_view start_without_line_feed) {
    // Strictly greater: with 16384 bytes and no line feed, the next byte may still end a legal
    // head; with 16385 it cannot.
    return start_without_line_feed.size() > kCallHeadLimit;
}

// Members other than the three read here are ignored.
Result<CallHead> parse_call_head(std::string_view line) {
    Json head = parse_page_json(line);
    if (head.is_discarded() || !head.is_object()) return std::unexpected("invalid message: not an object");
    auto key = head.find("k");
    auto command = head.find("c");
    auto kind = head.find("t");
    if (key == head.end() || !key->is_string()) return std::unexpected("invalid message: no key");
    if (command == head.end() || !command->is_string()) return std::unexpected("invalid message: no command");
    CallHead out{key->get<std::string>(), command->get<std::string>(), PayloadKind::Json};
    if (kind == head.end() || !kind->is_string()) return std::unexpected("invalid message: no payload kind");
    if (*kind == "b")
        out.kind = PayloadKind::Bytes;
    else if (*kind != "a")
        return std::unexpected("invalid message: no payload kind");
    return out;
}

Result<BridgeMessage> parse_call_payload(CallHead head, std::string_view payload) {
    // Measured before the payload is copied or parsed, so an oversized one costs neither.
    if (payload.size() > kCallPayloadLimit) return std::unexpected(payload_too_large_text());
    BridgeMessage message{std::move(head.key), std::move(head.command), {}};
    if (head.kind == PayloadKind::Bytes) {
        message.payload = Payload::from_bytes(std::vector<std::uint8_t>(payload.begin(), payload.end()));
        return message;
    }
    if (nested_too_deeply(payload)) return std::unexpected("invalid message: arguments nested too deeply");
    Json args = parse_page_json(payload);
    if (args.is_discarded()) return std::unexpected("invalid message: arguments not a JSON text");
    message.payload = Payload::from_json(std::move(args));
    return message;
}

Result<BridgeMessage> parse_call_body(std::string_view body) {
    auto end = call_head_end(body);
    if (!end) return std::unexpected("invalid message: not an object");
    auto head = parse_call_head(body.substr(0, *end));
    if (!head) return std::unexpected(head.error());
    // The index after the line feed is at most the body's size, so a body that ends there yields
    // an empty payload.
    return parse_call_payload(std::move(*head), body.substr(*end + 1));
}

std::string payload_too_large_text() {
    // The shift by 20 turns bytes into MiB: 64 << 20 gives "64".
    return "invalid message: the payload is larger than " + std::to_string(kCallPayloadLimit >> 20) + " MiB";
}

}  // namespace shell::detail
