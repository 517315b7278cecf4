// The messages the page script posts to the bridge and the replies it
// gets back, as JSON texts.
//
// A call:   {"k": key, "c": command, "a": arguments}
//       or  {"k": key, "c": command, "b": "<byte payload in base64>"}
// A reply:  {"ok": true, "v": value}  or  {"ok": false, "e": "error text"}
//
// The page script posts the call as one text that it writes itself, with
// the arguments as JSON.stringify gave them: the bridge reads exactly that
// text once and never a script value. A message that is a script object
// instead is read as its JSON form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell::detail {

struct BridgeMessage {
    std::string key;
    std::string command;
    Payload payload;
};

// The message, or a text saying why it is not one.
[[nodiscard]] Result<BridgeMessage> parse_message(std::string_view json_text);

[[nodiscard]] std::string encode_reply(const Result<Json>& reply);

// `json` with every escaped lone surrogate replaced by the escape of U+FFFD;
// escaped pairs and everything else stay as they are.
[[nodiscard]] std::string replace_lone_surrogates(std::string_view json);

// A JSON text from a page, as the page meant it: a lone surrogate, which
// JSON.stringify writes as an escape, read as U+FFFD. Discarded when the
// text is no JSON.
[[nodiscard]] Json parse_page_json(std::string_view text);

// Arguments nested deeper than this are refused before they are read:
// copying or writing out such a value recurses once per level, and the
// page API itself (JSON.stringify) cannot write more than about 45,000.
inline constexpr std::size_t kMaxArgumentDepth = 50'000;

// Whether `json` opens more than `limit` arrays or objects at once.
[[nodiscard]] bool nested_too_deeply(std::string_view json, std::size_t limit = kMaxArgumentDepth);

struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
};

// "plugin:<plugin>|<command>" split in two; none for any other key.
[[nodiscard]] std::optional<PluginCommand> split_plugin_command(std::string_view key);

// Serializes for a page: invalid UTF-8 replaced, never an exception.
[[nodiscard]] std::string dump_json(const Json& value);

}  // namespace shell::detail
