/*
 * Turns the JSON texts a page posts into BridgeMessage values, and results into reply texts.
 * parse_message checks the nesting depth on the raw text first, because reading comes after it and
 * a deep value costs recursion later. It then reads through parse_page_json, which repairs lone
 * surrogates only when a first read fails. Replies go the other way through encode_reply and
 * dump_json. The functions share no state, so they can be called in any order.
 */
#include "message.hpp"

#include <cstring>

#include "base64.hpp"
#include "json_reader.hpp"

namespace shell::detail {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

// JSON.stringify writes a lone surrogate (half of a pair, valid in a page's
// string) as a "backslash u D800..DFFF" escape, which the JSON reader
// refuses. Such a text is still meant as text: write U+FFFD for each lone
// half, as a UTF-8 decoder would for a broken sequence.
std::string replace_lone_surrogates(std::string_view json) {
    // Reads four hex digits at i, so "d83d" gives 0xD83D. A short text or a non-hex character
    // gives -1, which lies outside both surrogate ranges below.
    auto hex_at = [&](std::size_t i) -> int {
        if (i + 4 > json.size()) return -1;
        int value = 0;
        for (std::size_t k = i; k < i + 4; ++k) {
            char c = json[k];
            int digit = (c >= '0' && c <= '9') ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    auto is_high = [](int unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    auto is_low = [](int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };

    std::string out;
    out.reserve(json.size());
    // Escapes have a meaning only inside strings, so text outside them is copied unread.
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= json.size()) {
            out += c;
            continue;
        }
        // Both characters go out together, so the second backslash of an escaped backslash cannot
        // start an escape of its own. An escaped backslash followed by "ud800" is plain text and
        // stays so.
        if (json[i + 1] != 'u') {
            out.append(json, i, 2);
            ++i;
            continue;
        }
        int unit = hex_at(i + 2);
        // The high half fills i to i+5 and the low half i+6 to i+11. The length test comes before
        // the two index reads, and hex_at checks its own end.
        if (unit >= 0 && is_high(unit) && i + 7 < json.size() && json[i + 6] == '\\' && json[i + 7] == 'u' &&
            is_low(hex_at(i + 8))) {
            out.append(json, i, 12);  // a whole pair
            i += 11;
        } else if (unit >= 0 && (is_high(unit) || is_low(unit))) {
            // The loop's own ++i adds the sixth character of the escape that is replaced.
            out += "\\ufffd";
            i += 5;
        } else {
            // An ordinary or malformed escape: its digits follow as plain characters, and a
            // malformed one is left for the reader to refuse.
            out.append(json, i, 2);
            ++i;
        }
    }
    return out;
}

// Counts open brackets in one pass without recursion or allocation. With limit 2, "[[],[]]" passes
// because its depth peaks at 2, while "[[[" is refused at the third bracket.
bool nested_too_deeply(std::string_view json, std::size_t limit) {
    std::size_t depth = 0;
    const char* p = json.data();
    const char* const end = p + json.size();
    while (p != end) {
        const char c = *p++;
        if (c == '"') {
            // A string is skipped whole, to the first quote after an even
            // run of backslashes: an installer chunk is one long string.
            for (;;) {
                const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (quote == nullptr) return false;  // unterminated: no JSON
                std::size_t backslashes = 0;
                // An odd run means the quote itself is escaped: one backslash before it continues
                // the string, two are an escaped backslash and end it. The count stops at p, so it
                // never reads back past the start of the current stretch.
                while (quote - backslashes > p && quote[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\')
                    ++backslashes;
                p = quote + 1;
                if (backslashes % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets must not take the unsigned depth below zero, where it would
            // wrap to a huge value.
            --depth;
        }
    }
    return false;
}

Json parse_page_json(std::string_view text) {
    Json value = read_json(text);
    if (value.is_discarded() && text.find("\\u") != std::string_view::npos)
        value = read_json(replace_lone_surrogates(text));
    return value;
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<BridgeMessage> parse_message(std::string_view json_text) {
    // The arguments sit one level below the message object.
    if (nested_too_deeply(json_text, kMaxArgumentDepth + 1))
        return std::unexpected("invalid message: arguments nested too deeply");
    Json outer = parse_page_json(json_text);
    if (outer.is_discarded() || !outer.is_object()) return std::unexpected("invalid message: not an object");
    auto key = outer.find("k");
    auto command = outer.find("c");
    if (key == outer.end() || !key->is_string()) return std::unexpected("invalid message: no key");
    if (command == outer.end() || !command->is_string()) return std::unexpected("invalid message: no command");

    // The strings are moved out of outer, which keeps its members, so the lookups of "a" and "b"
    // below still work. With neither present the payload stays as default-constructed.
    BridgeMessage message{std::move(key->get_ref<std::string&>()), std::move(command->get_ref<std::string&>()), {}};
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
        message.payload = Payload::from_json(std::move(*args));
    }
    return message;
}

std::string encode_reply(const Result<Json>& reply) {
    // Written around the value's own text: no copy of the value.
    std::string out = reply ? R"({"ok":true,"v":)" : R"({"ok":false,"e":)";
    // The error text goes through Json too, so its quotes and control characters are escaped.
    out += reply ? dump_json(*reply) : dump_json(Json(reply.error()));
    out += '}';
    return out;
}

// Both parts are views into key, so the result must not outlive the text behind it.
std::optional<PluginCommand> split_plugin_command(std::string_view key) {
    if (!key.starts_with(kPluginPrefix)) return std::nullopt;
    std::string_view rest = key.substr(kPluginPrefix.size());
    // The first bar splits: "plugin:a|b|c" gives plugin "a" and command "b|c". An empty part on
    // either side gives none.
    auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
    return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace shell::detail
