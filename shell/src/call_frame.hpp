// A call sent as the body of a request to the app scheme's call address
// (the path for large payloads; small calls travel as messages):
//
//   <head>\n<payload>
//
// The head is one line of JSON, {"k": key, "c": command, "t": "a" | "b"},
// which JSON.stringify never breaks (it escapes every control character).
// "a": the payload is the arguments as a JSON text in UTF-8, exactly what
// the message path carries as its "a" member; "b": the payload is the raw
// bytes, which the message path carries in base64.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "message.hpp"

namespace shell::detail {

inline constexpr std::string_view kCallPath = "/__invoke";
// A head longer than this is no call: the body is not read on for it.
inline constexpr std::size_t kCallHeadLimit = 16 * 1024;
// The most a payload may carry. The page script sends anything larger as
// a message; a body beyond it is refused before it is all in memory.
inline constexpr std::size_t kCallPayloadLimit = std::size_t{64} << 20;

enum class PayloadKind { Json, Bytes };

struct CallHead {
    std::string key;
    std::string command;
    PayloadKind kind = PayloadKind::Json;
};

// Where the head ends in the first bytes of a body: the index of its line
// feed. None while there is none; `head_too_long` then tells whether more
// bytes can still make a head.
[[nodiscard]] std::optional<std::size_t> call_head_end(std::string_view start);
[[nodiscard]] bool head_too_long(std::string_view start_without_line_feed);

// The head line without its line feed. Refusals use the message path's
// texts.
[[nodiscard]] Result<CallHead> parse_call_head(std::string_view line);

// The call of a head and the payload that followed it.
[[nodiscard]] Result<BridgeMessage> parse_call_payload(CallHead head, std::string_view payload);

// The whole body at once: head, line feed, payload.
[[nodiscard]] Result<BridgeMessage> parse_call_body(std::string_view body);

[[nodiscard]] std::string payload_too_large_text();

}  // namespace shell::detail
