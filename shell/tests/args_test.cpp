/*
 * Checks how Args turns the payload of a call into typed values, and that a Reply answers once
 * whatever becomes of it. The table kCases drives the reader: the parameterised test builds a
 * Payload from the case text, wraps it in Args and passes it to expect, which reads the key and
 * compares the value or the error text. Two further tests cover views into the payload and long
 * texts in messages. The Reply tests collect answers in a Sink and look at it after the replies
 * are destroyed, because the destructor may answer too.
 */
#include <gtest/gtest.h>

#include "shell/invoke.hpp"

namespace {

using shell::Args;
using shell::Json;
using shell::Payload;

// The table is run-time data while the readers are templates. Kind and Type hold the choice that
// expect and the switch in the test turn into a concrete call.
enum class Kind { Required, Optional };
enum class Type { Text, Number, U64, Bool };

struct Case {
    const char* name;
    const char* payload;  // JSON text; "bytes" for a byte payload
    Kind kind;
    Type type;
    const char* key;
    // What the reader must give: the value as JSON ("absent" for none) or,
    // when `error` is set, the exact error text.
    const char* value;
    // Null means that the read must succeed. When it is set, value is null and isn't looked at.
    const char* error;
};

// For a required argument an absent key, a null value and a payload of plain null all give this
// one message.
constexpr const char* kMissing = "command tts_speak missing required key text";

// Absent and wrong are kept apart: an optional argument may be missing or null, but a value of the
// wrong type is an error and not "absent". Byte payloads and arrays are errors for optional
// arguments too, as they have no named arguments to look in. The U64 row uses 2^64 - 1, which a
// detour through a double would round.
const Case kCases[] = {
    {"required text", R"({"text":"hi"})", Kind::Required, Type::Text, "text", R"("hi")", nullptr},
    {"required text missing", R"({})", Kind::Required, Type::Text, "text", nullptr, kMissing},
    {"required text null", R"({"text":null})", Kind::Required, Type::Text, "text", nullptr, kMissing},
    {"no arguments at all", "null", Kind::Required, Type::Text, "text", nullptr, kMissing},
    {"required text given a number", R"({"text":5})", Kind::Required, Type::Text, "text", nullptr,
     "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
    {"optional absent", R"({})", Kind::Optional, Type::Text, "lang", "absent", nullptr},
    {"optional null is absent", R"({"lang":null})", Kind::Optional, Type::Text, "lang", "absent", nullptr},
    {"optional present", R"({"lang":"fa-IR"})", Kind::Optional, Type::Text, "lang", R"("fa-IR")", nullptr},
    {"optional of the wrong type", R"({"rate":"fast"})", Kind::Optional, Type::Number, "rate", nullptr,
     "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected a number"},
    {"number takes an integer", R"({"rate":2})", Kind::Optional, Type::Number, "rate", "2.0", nullptr},
    {"number takes a fraction", R"({"rate":1000.5})", Kind::Optional, Type::Number, "rate", "1000.5", nullptr},
    {"number takes a negative", R"({"rate":-3})", Kind::Optional, Type::Number, "rate", "-3.0", nullptr},
    {"number refuses a boolean", R"({"rate":true})", Kind::Optional, Type::Number, "rate", nullptr,
     "invalid args `rate` for command `tts_speak`: invalid type: boolean `true`, expected a number"},
    {"u64 takes the largest value", R"({"total":18446744073709551615})", Kind::Optional, Type::U64, "total",
     "18446744073709551615", nullptr},
    {"u64 refuses a negative", R"({"total":-1})", Kind::Optional, Type::U64, "total", nullptr,
     "invalid args `total` for command `tts_speak`: invalid value: integer `-1`, expected an unsigned 64-bit integer"},
    {"u64 refuses a fraction", R"({"total":1.5})", Kind::Optional, Type::U64, "total", nullptr,
     "invalid args `total` for command `tts_speak`: invalid type: floating point `1.5`, expected an unsigned 64-bit integer"},
    {"u64 refuses a text", R"({"total":"10"})", Kind::Optional, Type::U64, "total", nullptr,
     "invalid args `total` for command `tts_speak`: invalid type: string \"10\", expected an unsigned 64-bit integer"},
    {"bool", R"({"on":false})", Kind::Required, Type::Bool, "on", "false", nullptr},
    {"byte payload fails a required argument", "bytes", Kind::Required, Type::Text, "text", nullptr,
     "invalid args `text` for command `tts_speak`: expected a value for key `text`, got a byte payload"},
    {"byte payload fails an optional argument too", "bytes", Kind::Optional, Type::Text, "lang", nullptr,
     "invalid args `lang` for command `tts_speak`: expected a value for key `lang`, got a byte payload"},
    {"arguments that are not an object", R"([1,2])", Kind::Optional, Type::Text, "lang", nullptr,
     "invalid args `lang` for command `tts_speak`: invalid type: array, expected an object of named arguments"},
    {"keys are case-sensitive", R"({"Text":"hi"})", Kind::Required, Type::Text, "text", nullptr, kMissing},
};

// Returns void because the ASSERT macros need it. They leave this function and not the test, so a
// failure for std::string doesn't keep the std::string_view read from being tried.
template <class T>
void expect(const Args& args, const Case& c) {
    if (c.kind == Kind::Required) {
        auto r = args.required<T>(c.key);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            // Both sides are compared as Json, so one text column serves strings, numbers and
            // booleans alike.
            EXPECT_EQ(Json(*r), Json::parse(c.value));
        }
    } else {
        auto r = args.optional<T>(c.key);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            // The marker is a bare word and not JSON text. A string value in the table carries its
            // own quotes, as in "fa-IR", so it can't be mistaken for the marker.
            if (std::string_view(c.value) == "absent")
                EXPECT_FALSE(r->has_value());
            else {
                ASSERT_TRUE(r->has_value());
                // Two stars: the first opens the result, the second the optional inside it. The
                // line before has made sure that it isn't empty.
                EXPECT_EQ(Json(**r), Json::parse(c.value));
            }
        }
    }
}

class ArgReader : public ::testing::TestWithParam<Case> {};

TEST_P(ArgReader, ReadsOrNamesTheFault) {
    const Case& c = GetParam();
    // The marker has to be looked for before parsing, since the word isn't JSON and Json::parse
    // would throw on it.
    Payload payload = std::string_view(c.payload) == "bytes" ? Payload::from_bytes({1, 2, 3})
                                                              : Payload::from_json(Json::parse(c.payload));
    Args args("tts_speak", payload);
    switch (c.type) {
        case Type::Text:
            // A view reads as a copy does, with the same errors.
            expect<std::string>(args, c);
            expect<std::string_view>(args, c);
            break;
        case Type::Number: expect<double>(args, c); break;
        case Type::U64: expect<std::uint64_t>(args, c); break;
        case Type::Bool: expect<bool>(args, c); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ArgReader, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ArgReader, ViewIsTheTextInsideThePayload) {
    Payload payload = Payload::from_json(Json{{"data", std::string(1 << 20, 'A')}});
    // The Args object is a temporary that ends with this line. The view stays usable because it
    // points into payload, which must outlive it.
    auto view = Args("tolva_update_chunk", payload).required<std::string_view>("data");
    ASSERT_TRUE(view) << view.error();
    // Equal addresses prove that the 1 MiB text was not copied on the way to the reader; equal
    // contents alone would not.
    EXPECT_EQ(view->data(), payload.json()["data"].get_ref<const std::string&>().data());
    EXPECT_EQ(view->size(), std::size_t{1} << 20);
}

TEST(ArgReader, LongTextIsCutInTheMessageOnACharacterBoundary) {
    // 39 ASCII letters and then a two-byte letter across the cut.
    std::string text(39, 'a');
    // These two bytes are the 40th and 41st. A cut between them would leave half a letter, which
    // is invalid UTF-8, so the message keeps 39 bytes and puts the dots after the closing quote.
    text += "\xd8\xa7";
    text += std::string(20, 'b');
    Payload payload = Payload::from_json(Json{{"n", text}});
    auto r = Args("cmd", payload).required<double>("n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("string \"" + std::string(39, 'a') + "\"..."), std::string::npos) << r.error();
}

// ---- replies ----

struct Sink {
    // A list and not a single slot, so that a second answer shows up as a size of 2.
    std::vector<shell::Result<Json>> got;
    // The callback keeps a pointer to this Sink, so the Sink must stay in place and outlive its
    // replies. The tests see to that by ending the replies in an inner scope.
    shell::Reply reply(const char* command) {
        return shell::Reply(command, [this](shell::Result<Json> r) { got.push_back(std::move(r)); });
    }
};

TEST(Reply, DroppedUnsentRejectsOnce) {
    Sink sink;
    { auto reply = sink.reply("tolva_window_ctl"); }
    // The reply died unsent at the brace above, and its destructor rejected in its place, so the
    // caller isn't left waiting.
    ASSERT_EQ(sink.got.size(), 1u);
    ASSERT_FALSE(sink.got[0].has_value());
    EXPECT_EQ(sink.got[0].error(), "command tolva_window_ctl ended without a reply");
}

TEST(Reply, FirstSendWins) {
    Sink sink;
    {
        auto reply = sink.reply("c");
        reply.resolve(Json(1));
        reply.reject("late");
        EXPECT_TRUE(reply.sent());
    }
    // Counted after the scope has ended, so that an extra answer from the destructor would be
    // noticed along with the late reject.
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].value(), Json(1));
}

TEST(Reply, MovedReplyAnswersOnceFromItsNewOwner) {
    Sink sink;
    {
        auto a = sink.reply("c");
        // The duty to answer moves to b. The emptied a is destroyed in the same scope and must
        // stay silent, or the count below would be 2.
        shell::Reply b(std::move(a));
        EXPECT_TRUE(sink.got.empty());
        b.resolve(nullptr);
    }
    EXPECT_EQ(sink.got.size(), 1u);
}

TEST(Reply, MoveAssignOverAnUnsentReplyRejectsIt) {
    Sink first, second;
    {
        auto a = first.reply("one");
        auto b = second.reply("two");
        // The assignment gives up the answer that a still owed to first, so that one is rejected
        // at once. From here a answers for "two", and the emptied b owes nothing.
        a = std::move(b);
        ASSERT_EQ(first.got.size(), 1u);
        EXPECT_FALSE(first.got[0].has_value());
        a.resolve(true);
    }
    ASSERT_EQ(second.got.size(), 1u);
    EXPECT_EQ(second.got[0].value(), Json(true));
}

}  // namespace
