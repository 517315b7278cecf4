/*
 * Checks percent encoding, the reduction of a page address to a path on the same origin, and the
 * session URL that carries such a path. The first two run over tables of named rows, so a new case
 * is a new row. The address rows pin a result that starts with exactly one slash, because a
 * browser reads two leading slashes as the start of a host name.
 */
#include "shared_signin/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shared_signin {
namespace {

struct EncodeCase {
  const char* name;
  std::string text;
  std::string encoded;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in failures
  // instead of the object's raw bytes.
  friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

class PercentEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode(GetParam().text), GetParam().encoded);
}

// The lambda turns row names into test names, so they must be unique and made of letters and
// digits. "%41" becomes "%2541" because an existing escape is encoded again. The last row passes a
// length of 3, as its text starts with a NUL that would end a C string.
INSTANTIATE_TEST_SUITE_P(
    Rows, PercentEncode,
    testing::Values(
        EncodeCase{"Empty", "", ""},
        EncodeCase{"Unreserved", "AZaz09-._~", "AZaz09-._~"},
        EncodeCase{"StartPath", "/app/rix?standalone=1&sv=1.0.0.16",
                   "%2Fapp%2Frix%3Fstandalone%3D1%26sv%3D1.0.0.16"},
        EncodeCase{"Blank", "a b", "a%20b"},
        EncodeCase{"TokenSpecials", "+/=", "%2B%2F%3D"},
        EncodeCase{"Percent", "%41", "%2541"},
        EncodeCase{"EachByteOfAMultiByteCharacter", "\xC3\xA9", "%C3%A9"},
        EncodeCase{"ControlAndHighBytes", std::string("\0\x7f\xff", 3), "%00%7F%FF"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PathCase {
  const char* name;
  std::string text;
  std::string path;
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class SameOriginPath : public testing::TestWithParam<PathCase> {};

TEST_P(SameOriginPath, KeepsPathQueryAndFragmentOnly) {
  EXPECT_EQ(same_origin_path(GetParam().text), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SameOriginPath,
    testing::Values(
        PathCase{"PathAndQuery", "https://app.tolva.ir/app/rix?standalone=1", "/app/rix?standalone=1"},
        PathCase{"HostOnly", "https://app.tolva.ir", "/"},
        PathCase{"HostThenQuery", "https://app.tolva.ir?x=1", "/?x=1"},
        PathCase{"HostThenFragment", "https://app.tolva.ir#top", "/#top"},
        PathCase{"UserInfoAndPortDropped", "https://u:p@app.tolva.ir:8443/a#f", "/a#f"},
        // An attempt to name another host after the origin.
        PathCase{"DoubleSlashPath", "https://app.tolva.ir//evil.example/x", "/evil.example/x"},
        PathCase{"ManySlashes", "https://app.tolva.ir////evil.example", "/evil.example"},
        PathCase{"SchemeRelative", "//evil.example/x", "/evil.example/x"},
        PathCase{"AbsolutePath", "/a/b", "/a/b"},
        PathCase{"FirstSegmentCountsAsHost", "a/b", "/b"},
        PathCase{"NoSlashQueryOrFragment", "app.tolva.ir", "/"},
        PathCase{"Empty", "", "/"},
        PathCase{"Blanks", "  \t ", "/"},
        PathCase{"UnicodeWhiteSpaceTrimmed", "\xE3\x80\x80https://h/p\xC2\xA0", "/p"},  // U+3000, U+00A0
        PathCase{"CutAtFirstSchemeMark", "/p?next=x://y/z", "/z"},
        PathCase{"SlashAlone", "/", "/"},
        // A browser reads "\" as "/" and drops tab, LF and CR, so none of
        // these may leave a second slash behind the first.
        PathCase{"BackslashAfterSlash", "https://x//\\evil.example/", "/evil.example/"},
        PathCase{"BackslashesOnly", "https://x/\\\\evil.example/", "/evil.example/"},
        PathCase{"TabBetweenSlashes", "https://x/\t/evil.example/", "/evil.example/"},
        PathCase{"LineFeedBetweenSlashes", "https://x/\n/evil.example/", "/evil.example/"},
        PathCase{"CarriageReturnInQuery", "https://x/p?a=\r1", "/p?a=1"},
        PathCase{"BackslashInsidePathKept", "https://x/a\\b", "/a\\b"}),
    [](const auto& info) { return std::string(info.param.name); });

// The path's own "?" and "&" must be escaped to stay inside `next`; a bare "&" would make "sv" a
// parameter of the session URL.
TEST(SessionUrl, CarriesTheEncodedTicketAndPath) {
  EXPECT_EQ(session_url("t+k/t=", same_origin_path("https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16"),
                        "https://app.example"),
            "https://app.example/api/sso/session?ticket=t%2Bk%2Ft%3D"
            "&next=%2Fapp%2Frix%3Fstandalone%3D1%26sv%3D1.0.0.16");
}

// Compares with `panel_origin()` rather than a fixed address, so only the https scheme is pinned
// here.
TEST(SessionUrl, DefaultsToThePanelOrigin) {
  const std::string url = session_url("ticket", "/");
  EXPECT_EQ(url, std::string(panel_origin()) + "/api/sso/session?ticket=ticket&next=%2F");
  EXPECT_TRUE(url.starts_with("https://"));
}

}  // namespace
}  // namespace shared_signin
