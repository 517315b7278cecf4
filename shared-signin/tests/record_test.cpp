/*
 * Checks the rules for a shared record from both sides: building one from a user id and a token,
 * and reading one back from text. The first part covers the allowed characters, the length limits,
 * the time stamp and the exact JSON written. The second feeds the strict reader a table of texts,
 * where accepted rows carry the same user id and token and differ only in the time. A round trip
 * through to_json and parse_shared_record ties the two sides together.
 */
#include "shared_signin/record.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shared_signin/dir.hpp"

namespace shared_signin {
namespace {

// Eight letters, the seven special characters and one digit make 16, the shortest length accepted.
const std::string kToken16 = "abcdefgh+-./=_~1";  // every special character
// Holds an underscore and a hyphen, the two characters besides letters and digits that the
// accepted user ids here use.
const std::string kUser = "user_1-A";

// ---- token characters and record rules ----

TEST(TokenHasBadChar, ClassifiesEveryByte) {
  // The counter is an int because a char cannot hold 256, and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 128 up become negative here. They still fall outside the
    // ranges below and so count as not allowed.
    const char c = static_cast<char>(b);
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || std::string_view("+-./=_~").find(c) !=
                                                       std::string_view::npos;
    SCOPED_TRACE(b);
    // The byte sits between good characters, so a check of only the first or last one would not
    // pass. Byte 0 is covered too, since a std::string can hold it in the middle.
    EXPECT_EQ(token_has_bad_char(std::string("ab") + c + "cd"), !allowed);
  }
  // With no characters there is no bad one; refusing tokens that are too short is left to the
  // length rule.
  EXPECT_FALSE(token_has_bad_char(""));
}

// One pair of inputs for SharedRecord::create and whether it must yield a record.
struct CreateCase {
  const char* name;
  std::string user_id;
  std::string refresh_token;
  bool accepted;
  friend void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }
};

class SharedRecordCreate : public testing::TestWithParam<CreateCase> {};

TEST_P(SharedRecordCreate, AppliesLengthAndCharacterRules) {
  const auto& c = GetParam();
  const auto record = SharedRecord::create(c.user_id, c.refresh_token);
  // ASSERT ends the case on a mismatch, so the fields below are compared only where a record was
  // expected.
  ASSERT_EQ(record.has_value(), c.accepted);
  if (record) {
    EXPECT_EQ(record->v(), 1);
    EXPECT_EQ(record->user_id(), c.user_id);
    EXPECT_EQ(record->refresh_token(), c.refresh_token);
  }
}

// Both limits are tested from either side: user ids of 1 and 64 bytes pass while 0 and 65 fail,
// and tokens of 16 and 4096 bytes pass while 15 and 4097 fail. The rows with a bad character are
// long enough otherwise, so the character alone is the reason. TokenLineFeed has 16 good letters
// before the line feed, which shows that input is refused and not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Rules, SharedRecordCreate,
    testing::Values(
        CreateCase{"Plain", kUser, kToken16, true},
        CreateCase{"UserIdOneByte", "u", kToken16, true},
        CreateCase{"UserId64", std::string(64, 'a'), kToken16, true},
        CreateCase{"UserId65", std::string(65, 'a'), kToken16, false},
        CreateCase{"UserIdEmpty", "", kToken16, false},
        CreateCase{"UserIdSpace", "user 1", kToken16, false},
        CreateCase{"UserIdDot", "user.1", kToken16, false},
        CreateCase{"UserIdPlus", "user+1", kToken16, false},  // a token character, not an id one
        CreateCase{"UserIdNonAscii", "us\xC3\xA9r", kToken16, false},
        CreateCase{"Token15", kUser, std::string(15, 'x'), false},
        CreateCase{"Token16", kUser, std::string(16, 'x'), true},
        CreateCase{"Token4096", kUser, std::string(4096, 'x'), true},
        CreateCase{"Token4097", kUser, std::string(4097, 'x'), false},
        CreateCase{"TokenSpace", kUser, "abcdefgh ijklmnop", false},
        CreateCase{"TokenPercent", kUser, "abcdefgh%ijklmnop", false},
        CreateCase{"TokenComma", kUser, "abcdefgh,ijklmnop", false},
        CreateCase{"TokenQuote", kUser, "abcdefgh\"ijklmnop", false},
        CreateCase{"TokenLineFeed", kUser, "abcdefghijklmnop\n", false},
        CreateCase{"TokenHighByte", kUser, "abcdefgh\x80ijklmnop", false},
        // 16 bytes, but only because of a two-byte character.
        CreateCase{"TokenNonAscii", kUser, "abcdefghijklmn\xC3\xA9", false}),
    [](const auto& info) { return std::string(info.param.name); });

// create takes no time argument, so the stamp can only be checked against clock readings on either
// side of the call.
TEST(SharedRecord, CreateStampsTheCurrentTime) {
  const auto before = now_ms();
  const auto record = SharedRecord::create(kUser, kToken16);
  const auto after = now_ms();
  ASSERT_TRUE(record);
  EXPECT_GE(record->updated_at(), before);
  EXPECT_LE(record->updated_at(), after);
}

TEST(SharedRecord, JsonIsCompactInMemberOrderAndReadsBack) {
  const auto record = SharedRecord::create(kUser, kToken16);
  ASSERT_TRUE(record);
  // The expected text is spelled out by hand, so a change in member order, spacing or escaping
  // fails here. The round trip below would not notice it, since the reader takes members in any
  // order.
  EXPECT_EQ(record->to_json(), R"({"v":1,"user_id":"user_1-A","refresh_token":"abcdefgh+-./=_~1",)"
                               R"("updated_at":)" +
                                   std::to_string(record->updated_at()) + "}");
  const auto back = parse_shared_record(record->to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *record);
}

// ---- the strict reader ----

struct ReadCase {
  const char* name;
  std::string text;
  // When false, the text must give no record at all; the reader is not expected to repair or
  // partly accept anything.
  bool valid;
  // The default 0 is also what the reader must report for a text without this member, so such rows
  // can leave it out.
  std::int64_t updated_at = 0;  // when valid
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// Numbers are judged by how they are written, not just by their value: 1.0 and 1e0 are refused as
// a version although both equal 1, and 1e3 is refused as a time.
class ParseSharedRecord : public testing::TestWithParam<ReadCase> {};

// Two layouts are accepted. An object may list its members in any order and carry unknown ones,
// even twice, but its own members at most once, even if the values agree. An array holds version,
// user id, token and optionally the time, in that order, so three or four elements pass while two
// or five do not.
TEST_P(ParseSharedRecord, AcceptsOnlyWellFormedRecords) {
  const auto& c = GetParam();
  const auto record = parse_shared_record(c.text);
  ASSERT_EQ(record.has_value(), c.valid) << c.text;
  if (record) {
    EXPECT_EQ(record->v(), 1);
    EXPECT_EQ(record->user_id(), "u1");
    EXPECT_EQ(record->refresh_token(), kToken16);
    EXPECT_EQ(record->updated_at(), c.updated_at);
  }
}

// Members of a valid record, to build rows from.
const std::string V = R"("v":1)";
// Accepted rows must yield this id, and the test body compares against the same literal.
const std::string U = R"("user_id":"u1")";
// Repeats the text of kToken16, which the test body compares with, so the two must be changed
// together.
const std::string T = R"("refresh_token":"abcdefgh+-./=_~1")";
// Joins ready-made members into an object. The comma is left out while the text is still just "{",
// so V and U give {"v":1,"user_id":"u1"}. Nothing is checked, which lets rows repeat or omit
// members.
std::string obj(std::initializer_list<std::string> members) {
  std::string text = "{";
  for (const auto& m : members) text += (text.size() > 1 ? "," : "") + m;
  return text + "}";
}
// The token as a bare JSON string, without a member name, for the array rows.
const std::string kTok = R"("abcdefgh+-./=_~1")";

INSTANTIATE_TEST_SUITE_P(
    Reader, ParseSharedRecord,
    testing::Values(
        ReadCase{"Canonical", obj({V, U, T, R"("updated_at":1700000000000)"}), true, 1700000000000},
        ReadCase{"MembersInAnotherOrder", obj({R"("updated_at":7)", T, U, V}), true, 7},
        ReadCase{"ExtraMembersOfEveryKind",
                 obj({R"("a":{"b":[1,{"c":null}],"v":2})", V, R"("x":[true,false,"s",1.5e3])", U,
                      R"("y":-1)", T, R"("z":"w")"}),
                 true, 0},
        // Only the record's own members are checked for repetition.
        ReadCase{"UnknownMemberTwice", obj({V, U, T, R"("x":1)", R"("x":2)"}), true, 0},
        ReadCase{"UpdatedAtMissing", obj({V, U, T}), true, 0},
        ReadCase{"UpdatedAtNegative", obj({V, U, T, R"("updated_at":-5)"}), true, -5},
        ReadCase{"UpdatedAtMaximum", obj({V, U, T, R"("updated_at":9223372036854775807)"}), true,
                 INT64_MAX},
        ReadCase{"UpdatedAtMinimum", obj({V, U, T, R"("updated_at":-9223372036854775808)"}), true,
                 INT64_MIN},
        ReadCase{"UpdatedAtAboveRange", obj({V, U, T, R"("updated_at":9223372036854775808)"}), false},
        ReadCase{"UpdatedAtBelowRange", obj({V, U, T, R"("updated_at":-9223372036854775809)"}),
                 false},
        ReadCase{"UpdatedAtFraction", obj({V, U, T, R"("updated_at":1.5)"}), false},
        ReadCase{"UpdatedAtExponent", obj({V, U, T, R"("updated_at":1e3)"}), false},
        ReadCase{"UpdatedAtString", obj({V, U, T, R"("updated_at":"5")"}), false},
        ReadCase{"UpdatedAtNull", obj({V, U, T, R"("updated_at":null)"}), false},
        ReadCase{"JsonWhiteSpaceAround", " \t\r\n" + obj({V, U, T}) + "\n\r\t ", true, 0},
        ReadCase{"EscapesDecoded", obj({V, R"("user_id":"\u0075\u0031")", T}), true, 0},
        ReadCase{"VersionTwo", obj({R"("v":2)", U, T}), false},
        ReadCase{"VersionZero", obj({R"("v":0)", U, T}), false},
        ReadCase{"VersionAsFraction", obj({R"("v":1.0)", U, T}), false},
        ReadCase{"VersionAsExponent", obj({R"("v":1e0)", U, T}), false},
        ReadCase{"VersionAsString", obj({R"("v":"1")", U, T}), false},
        ReadCase{"VersionAsBoolean", obj({R"("v":true)", U, T}), false},
        ReadCase{"VersionOutOfByteRange", obj({R"("v":257)", U, T}), false},
        ReadCase{"VersionNegative", obj({R"("v":-1)", U, T}), false},
        ReadCase{"VersionMissing", obj({U, T}), false},
        ReadCase{"UserIdMissing", obj({V, T}), false},
        ReadCase{"TokenMissing", obj({V, U}), false},
        ReadCase{"UserIdTwice", obj({V, U, T, R"("user_id":"u2")"}), false},
        ReadCase{"UserIdTwiceSameValue", obj({V, U, U, T}), false},
        ReadCase{"VersionTwice", obj({V, V, U, T}), false},
        ReadCase{"UpdatedAtTwice", obj({V, U, T, R"("updated_at":1)", R"("updated_at":1)"}), false},
        ReadCase{"UserIdAsNumber", obj({V, R"("user_id":1)", T}), false},
        ReadCase{"UserIdAsObject", obj({V, R"("user_id":{"id":"u1"})", T}), false},
        ReadCase{"UserIdBreaksRule", obj({V, R"("user_id":"u 1")", T}), false},
        ReadCase{"UserIdEscapeToBadChar", obj({V, R"("user_id":"u\u00201")", T}), false},
        ReadCase{"TokenTooShort", obj({V, U, R"("refresh_token":"abc")"}), false},
        ReadCase{"TrailingComma", "{" + V + "," + U + "," + T + ",}", false},
        ReadCase{"SecondValue", obj({V, U, T}) + " " + obj({V, U, T}), false},
        ReadCase{"TrailingNumber", obj({V, U, T}) + " 1", false},
        ReadCase{"Comment", "{" + V + "/*x*/," + U + "," + T + "}", false},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF" + obj({V, U, T}), false},
        ReadCase{"InvalidUtf8InSkippedMember", obj({V, U, T, "\"x\":\"\xFF\""}), false},
        ReadCase{"NotJson", "user u1 token abc", false},
        ReadCase{"Truncated", "{" + V + "," + U, false},
        ReadCase{"Empty", "", false},
        ReadCase{"Blank", " \n\t ", false},
        ReadCase{"TopLevelNull", "null", false},
        ReadCase{"TopLevelNumber", "1", false},
        ReadCase{"TopLevelString", R"("u1")", false},
        ReadCase{"ArrayOfThree", "[1,\"u1\"," + kTok + "]", true, 0},
        ReadCase{"ArrayOfFour", "[1,\"u1\"," + kTok + ",-3]", true, -3},
        ReadCase{"ArrayOfTwo", "[1,\"u1\"]", false},
        ReadCase{"ArrayOfFive", "[1,\"u1\"," + kTok + ",3,4]", false},
        ReadCase{"ArrayEmpty", "[]", false},
        ReadCase{"ArrayInAnotherOrder", "[\"u1\",1," + kTok + "]", false},
        ReadCase{"ArrayVersionTwo", "[2,\"u1\"," + kTok + "]", false},
        ReadCase{"ArrayWithNestedValue", "[1,\"u1\"," + kTok + ",[3]]", false},
        ReadCase{"ArrayUpdatedAtFraction", "[1,\"u1\"," + kTok + ",3.0]", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shared_signin
