#include <gtest/gtest.h>

#include "call_frame.hpp"

namespace {

using shell::Json;
using namespace shell::detail;

std::string body(std::string_view head, std::string_view payload) {
    std::string b(head);
    b += '\n';
    b += payload;
    return b;
}

TEST(CallFrame, ArgumentsFollowTheHead) {
    auto m = parse_call_body(body(R"({"k":"key","c":"tolva_update_chunk","t":"a"})", R"({"data":"aGk="})"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->key, "key");
    EXPECT_EQ(m->command, "tolva_update_chunk");
    EXPECT_FALSE(m->payload.is_bytes());
    EXPECT_EQ(m->payload.json(), Json::parse(R"({"data":"aGk="})"));
}

TEST(CallFrame, BytesArriveAsSent) {
    // Line feeds and NULs in a byte payload are data, not framing.
    const std::string raw("\n\0\xff\n", 4);
    auto m = parse_call_body(body(R"({"k":"key","c":"upload","t":"b"})", raw));
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->payload.is_bytes());
    EXPECT_EQ(std::string(m->payload.bytes().begin(), m->payload.bytes().end()), raw);
}

TEST(CallFrame, CommandWithEscapedLineBreaks) {
    // JSON.stringify writes a line feed in the command as \n: the head
    // stays one line and the command arrives whole.
    auto m = parse_call_body(body(R"({"k":"key","c":"a\nb\u2028","t":"a"})", "[1]"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->command, "a\nb\xe2\x80\xa8");
    EXPECT_EQ(m->payload.json(), Json::parse("[1]"));
}

TEST(CallFrame, RefusesMalformedBodies) {
    struct Case {
        const char* name;
        std::string body;
        const char* error;
    };
    const Case cases[] = {
        {"no line feed at all", R"({"k":"key","c":"x","t":"a"})", "invalid message: not an object"},
        {"head not JSON", body("k=key", "{}"), "invalid message: not an object"},
        {"head not an object", body(R"(["key","x"])", "{}"), "invalid message: not an object"},
        {"no key", body(R"({"c":"x","t":"a"})", "{}"), "invalid message: no key"},
        {"key not a text", body(R"({"k":7,"c":"x","t":"a"})", "{}"), "invalid message: no key"},
        {"no command", body(R"({"k":"key","t":"a"})", "{}"), "invalid message: no command"},
        {"no kind", body(R"({"k":"key","c":"x"})", "{}"), "invalid message: no payload kind"},
        {"unknown kind", body(R"({"k":"key","c":"x","t":"z"})", "{}"), "invalid message: no payload kind"},
        {"arguments not JSON", body(R"({"k":"key","c":"x","t":"a"})", "{broken"),
         "invalid message: arguments not a JSON text"},
        {"empty arguments", body(R"({"k":"key","c":"x","t":"a"})", ""), "invalid message: arguments not a JSON text"},
        // The payload starts right after the first line feed: a second
        // head line is payload, and not JSON.
        {"two heads", body(R"({"k":"key","c":"x","t":"a"})", "{\"k\":\"other\"}\n{}"),
         "invalid message: arguments not a JSON text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parse_call_body(c.body);
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error(), c.error);
    }
}

TEST(CallFrame, HeadLimit) {
    // A head is looked for in the first bytes only, so a body without a
    // line feed is refused without reading it all.
    std::string long_start(kCallHeadLimit, 'x');
    EXPECT_FALSE(call_head_end(long_start).has_value());
    EXPECT_FALSE(head_too_long(long_start));  // a line feed may still come
    EXPECT_EQ(call_head_end(long_start + "\n"), kCallHeadLimit);
    EXPECT_TRUE(head_too_long(long_start + "x"));
    EXPECT_FALSE(call_head_end(long_start + "x\n").has_value());
}

TEST(CallFrame, PayloadLimit) {
    const CallHead head{"key", "x", PayloadKind::Bytes};
    std::string payload(kCallPayloadLimit, '\0');
    auto at_limit = parse_call_payload(head, payload);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->payload.bytes().size(), kCallPayloadLimit);
    payload.push_back('\0');
    auto over = parse_call_payload(head, payload);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "invalid message: the payload is larger than 64 MiB");
}

}  // namespace
