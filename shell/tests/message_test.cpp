#include <gtest/gtest.h>

#include "message.hpp"

namespace {

using shell::Json;
using shell::detail::encode_reply;
using shell::detail::parse_message;
using shell::detail::split_plugin_command;

TEST(BridgeMessage, ArgumentsArriveAsTheirJsonValue) {
    auto m = parse_message(R"({"k":"key","c":"tts_speak","a":{"text":"hi","rate":1.5}})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->key, "key");
    EXPECT_EQ(m->command, "tts_speak");
    EXPECT_FALSE(m->payload.is_bytes());
    EXPECT_EQ(m->payload.json(), Json::parse(R"({"text":"hi","rate":1.5})"));
}

TEST(BridgeMessage, BytesArriveDecoded) {
    auto m = parse_message(R"({"k":"key","c":"upload","b":"AAH/"})");
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->payload.is_bytes());
    EXPECT_EQ(std::vector<std::uint8_t>(m->payload.bytes().begin(), m->payload.bytes().end()),
              (std::vector<std::uint8_t>{0x00, 0x01, 0xff}));
}

TEST(BridgeMessage, NoArgumentsIsNull) {
    auto m = parse_message(R"({"k":"key","c":"tts_stop"})");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->payload.json().is_null());
}

TEST(BridgeMessage, RefusesMalformedMessages) {
    const char* bad[] = {
        "not json",
        R"("a text")",
        R"({"c":"x","a":"{}"})",                      // no key
        R"({"k":1,"c":"x"})",                         // key not a text
        R"({"k":"key","a":{}})",                      // no command
        R"({"k":"key","c":7,"a":{}})",                // command not a text
        R"({"k":"key","c":"x","a":{broken}})",        // arguments no JSON
        R"({"k":"key","c":"x","a":{}} trailing)",
        R"({"k":"key","c":"x","b":"@@@@"})",
        R"({"k":"key","c":"x","b":"AA==","a":{}})",  // both
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(parse_message(b).has_value());
    }
}

TEST(BridgeReply, Envelope) {
    EXPECT_EQ(Json::parse(encode_reply(Json{{"signed_in", false}})), Json::parse(R"({"ok":true,"v":{"signed_in":false}})"));
    EXPECT_EQ(Json::parse(encode_reply(std::unexpected(std::string("no tts backend")))),
              Json::parse(R"({"ok":false,"e":"no tts backend"})"));
    // A handler's text is data for the page, never markup or script.
    EXPECT_EQ(Json::parse(encode_reply(Json("</script><script>alert(1)</script>")))["v"],
              "</script><script>alert(1)</script>");
}

TEST(BridgeReply, InvalidUtf8IsReplacedNotThrown) {
    std::string bad = "path \xff\xfe";
    auto text = encode_reply(Json(bad));
    auto back = Json::parse(text);
    EXPECT_EQ(back["v"], "path \xef\xbf\xbd\xef\xbf\xbd");
}

TEST(PluginKey, Split) {
    auto k = split_plugin_command("plugin:window|title");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->plugin, "window");
    EXPECT_EQ(k->command, "title");
    for (const char* no : {"tts_speak", "plugin:window", "plugin:|title", "plugin:window|", "Plugin:window|title"}) {
        SCOPED_TRACE(no);
        EXPECT_FALSE(split_plugin_command(no));
    }
}

}  // namespace

namespace shell::detail {
namespace {

TEST(BridgeMessage, LoneSurrogatesBecomeReplacementCharacters) {
    const struct {
        const char* json;
        const char* repaired;
    } cases[] = {
        {R"(["a\ud800b"])", R"(["a\ufffdb"])"},
        {R"(["x\udc00"])", R"(["x\ufffd"])"},
        {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},        // a pair stays
        {R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},        // reversed halves
        {R"(["\\ud800"])", R"(["\\ud800"])"},                  // an escaped backslash, not an escape
        {R"({"\ud800":1})", R"({"\ufffd":1})"},               // keys too
        {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
        {R"(["\ud80"])", R"(["\ud80"])"},                      // too short: left for the reader to refuse
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(replace_lone_surrogates(c.json), c.repaired);
    }
}

TEST(BridgeMessage, ArgumentsWithLoneSurrogatesArrive) {
    auto message = parse_message(R"({"k":"K","c":"cmd","a":{"text":"a\ud800b"}})");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->payload.json()["text"], "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace shell::detail

namespace shell::detail {
namespace {

TEST(BridgeMessage, RefusesArgumentsNestedTooDeeply) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_FALSE(nested_too_deeply(nested(kMaxArgumentDepth)));
    EXPECT_TRUE(nested_too_deeply(nested(kMaxArgumentDepth + 1)));
    // Brackets inside strings do not count, escaped quotes included.
    EXPECT_FALSE(nested_too_deeply("[\"" + std::string(kMaxArgumentDepth + 5, '[') + "\\\"\"]"));

    // Where a string ends decides what counts, with a limit of two.
    const struct {
        const char* json;
        bool too_deep;
    } cases[] = {
        {R"([[["x"]]])", true},
        {R"(["[[["])", false},
        {R"(["\"[[["])", false},        // an escaped quote does not end the string
        {R"(["\\",[[1]]])", true},     // an escaped backslash does not escape the quote
        {R"(["\\\"[[["])", false},    // three backslashes: the quote is escaped
        {R"(["a\"b",[[2]]])", true},
        {R"(["[[[)", false},            // unterminated: the reader refuses it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(nested_too_deeply(c.json, 2), c.too_deep);
    }

    // In a message the arguments start one level down: as deep as the
    // limit still passes, one more does not.
    auto message = [&](std::size_t depth) { return R"({"k":"K","c":"cmd","a":)" + nested(depth) + "}"; };
    EXPECT_TRUE(parse_message(message(kMaxArgumentDepth)));
    auto parsed = parse_message(message(kMaxArgumentDepth + 1));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "invalid message: arguments nested too deeply");
}

}  // namespace
}  // namespace shell::detail
