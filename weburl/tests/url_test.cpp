// What the web-platform-tests conformance file does not pin down but the
// program relies on: re-parsing a serialization, the accessors that tell a
// null component from an empty one, host kinds and numeric ports.
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "weburl/url.hpp"

namespace {

using weburl::HostKind;
using weburl::parse;

// Every URL the conformance file expects to parse must come back from its
// own href unchanged, with the same components; a mismatch means the
// serializer wrote something the parser reads differently (a path that
// reads as a host, a lost empty query, ...).
TEST(UrlRoundTrip, ReparsingHrefGivesTheSameUrl) {
    std::ifstream stream(WEBURL_TEST_DATA_DIR "/urltestdata.json");
    ASSERT_TRUE(stream);
    const auto cases = nlohmann::json::parse(stream, nullptr, false);
    ASSERT_TRUE(cases.is_array());
    int checked = 0;
    for (const auto& test : cases) {
        if (!test.is_object() || test.value("failure", false)) continue;
        const auto href = test.at("href").get<std::string>();
        SCOPED_TRACE(href);
        const auto first = parse(href);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->href(), href);
        const auto second = parse(first->href());
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(*second, *first);
        EXPECT_EQ(second->pathname(), first->pathname());
        EXPECT_EQ(second->host_kind(), first->host_kind());
        EXPECT_EQ(second->has_query(), first->has_query());
        EXPECT_EQ(second->has_fragment(), first->has_fragment());
        EXPECT_EQ(second->port_number(), first->port_number());
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

struct ComponentCase {
    std::string_view input;
    bool has_query;
    std::string_view query;
    std::string_view search;
    bool has_fragment;
    std::string_view fragment;
    std::string_view hash;
};

class UrlNullVersusEmpty : public testing::TestWithParam<ComponentCase> {};

TEST_P(UrlNullVersusEmpty, QueryAndFragment) {
    const auto& row = GetParam();
    const auto url = parse(row.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->has_query(), row.has_query);
    EXPECT_EQ(url->query(), row.query);
    EXPECT_EQ(url->search(), row.search);
    EXPECT_EQ(url->has_fragment(), row.has_fragment);
    EXPECT_EQ(url->fragment(), row.fragment);
    EXPECT_EQ(url->hash(), row.hash);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UrlNullVersusEmpty,
    testing::Values(
        // Neither component.
        ComponentCase{"https://a.example/p", false, "", "", false, "", ""},
        // "?" and "#" alone: present but empty; the getters show nothing.
        ComponentCase{"https://a.example/p?#", true, "", "", true, "", ""},
        ComponentCase{"https://a.example/p?q=1#f", true, "q=1", "?q=1", true, "f", "#f"},
        // A "?" inside the fragment belongs to the fragment.
        ComponentCase{"https://a.example/p#f?x", false, "", "", true, "f?x", "#f?x"},
        // Opaque path with an empty query.
        ComponentCase{"mailto:a@b.example?", true, "", "", false, "", ""}));

struct HostCase {
    std::string_view input;
    HostKind kind;
    std::string_view hostname;
    std::optional<std::uint16_t> port_number;
    std::string_view port;
};

class UrlHosts : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHosts, KindAndPort) {
    const auto& row = GetParam();
    const auto url = parse(row.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host_kind(), row.kind);
    EXPECT_EQ(url->has_host(), row.kind != HostKind::None);
    EXPECT_EQ(url->hostname(), row.hostname);
    EXPECT_EQ(url->port_number(), row.port_number);
    EXPECT_EQ(url->port(), row.port);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UrlHosts,
    testing::Values(
        HostCase{"https://APP.Tolva.IR/app", HostKind::Domain, "app.tolva.ir", std::nullopt, ""},
        // A default port is null, another one is kept.
        HostCase{"https://app.tolva.ir:443/", HostKind::Domain, "app.tolva.ir", std::nullopt, ""},
        HostCase{"https://app.tolva.ir:8443/", HostKind::Domain, "app.tolva.ir", 8443, "8443"},
        HostCase{"http://h.example:0/", HostKind::Domain, "h.example", 0, "0"},
        HostCase{"http://h.example:65535/", HostKind::Domain, "h.example", 65535, "65535"},
        // 443 is only https's default.
        HostCase{"http://h.example:443/", HostKind::Domain, "h.example", 443, "443"},
        HostCase{"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1", std::nullopt, ""},
        HostCase{"http://[0:0::1]:8080/", HostKind::Ipv6, "[::1]", 8080, "8080"},
        HostCase{"http://xn--mnchen-3ya.example/", HostKind::Domain, "xn--mnchen-3ya.example", std::nullopt, ""},
        HostCase{"http://M\xC3\xBCnchen.example/", HostKind::Domain, "xn--mnchen-3ya.example", std::nullopt, ""},
        HostCase{"foo://Opaque.Host:21/", HostKind::Opaque, "Opaque.Host", 21, "21"},
        HostCase{"foo:///path", HostKind::Empty, "", std::nullopt, ""},
        HostCase{"file:///etc/hosts", HostKind::Empty, "", std::nullopt, ""},
        HostCase{"file://localhost/etc/hosts", HostKind::Empty, "", std::nullopt, ""},
        HostCase{"foo:/path", HostKind::None, "", std::nullopt, ""},
        HostCase{"mailto:a@b.example", HostKind::None, "", std::nullopt, ""}));

TEST(UrlCredentials, EmptyPasswordIsDroppedAndUsernameMayBeEmpty) {
    const auto both = parse("https://u:p@h.example/");
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->username(), "u");
    EXPECT_EQ(both->password(), "p");
    EXPECT_EQ(both->hostname(), "h.example");

    const auto no_password = parse("https://u:@h.example/");
    ASSERT_TRUE(no_password.has_value());
    EXPECT_EQ(no_password->href(), "https://u@h.example/");
    EXPECT_EQ(no_password->password(), "");

    const auto no_username = parse("https://:p@h.example/");
    ASSERT_TRUE(no_username.has_value());
    EXPECT_EQ(no_username->username(), "");
    EXPECT_EQ(no_username->password(), "p");

    // Credentials must not leak into the host nor the host into them.
    const auto none = parse("https://h.example:8443/");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->username(), "");
    EXPECT_EQ(none->password(), "");
    EXPECT_EQ(none->host(), "h.example:8443");
}

// The start-address rules compare scheme and host of a deep link with the
// built-in address; these are the inputs they meet.
TEST(UrlDeepLinks, SchemeAndHostAreNormalizedAndRelativeTextFails) {
    const auto panel = parse("https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16");
    ASSERT_TRUE(panel.has_value());
    EXPECT_EQ(panel->href(), "https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16");
    EXPECT_EQ(panel->origin(), "https://app.tolva.ir");

    const auto shouted = parse("  \tHTTPS://APP.TOLVA.IR/app/rix/room?x=1#top \n");
    ASSERT_TRUE(shouted.has_value());
    EXPECT_EQ(shouted->scheme(), "https");
    EXPECT_EQ(shouted->host(), panel->host());
    EXPECT_EQ(shouted->pathname(), "/app/rix/room");

    // A look-alike host must not compare equal.
    const auto suffixed = parse("https://app.tolva.ir.evil.example/app");
    ASSERT_TRUE(suffixed.has_value());
    EXPECT_NE(suffixed->host(), panel->host());
    const auto userinfo = parse("https://app.tolva.ir@evil.example/app");
    ASSERT_TRUE(userinfo.has_value());
    EXPECT_EQ(userinfo->host(), "evil.example");

    EXPECT_FALSE(parse("/app/rix/room").has_value());
    EXPECT_FALSE(parse("app.tolva.ir/app").has_value());
    EXPECT_FALSE(parse("").has_value());
    EXPECT_FALSE(parse("https://").has_value());
}

TEST(UrlBase, StringBaseMustParseAndRelativeReferencesResolve) {
    const auto resolved = parse("../b?q#f", std::string_view("https://h.example/x/y/z"));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->href(), "https://h.example/x/b?q#f");

    EXPECT_FALSE(parse("b", std::string_view("not a url")).has_value());

    // A base whose path needed the "/." guard resolves against its real
    // path, not against the guard.
    const auto guarded = parse("web+demo:/.//not-a-host/a");
    ASSERT_TRUE(guarded.has_value());
    EXPECT_EQ(guarded->pathname(), "//not-a-host/a");
    const auto child = parse("b", &*guarded);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->href(), "web+demo:/.//not-a-host/b");
}

// Input is a UTF-8 byte string: ill-formed sequences are read as U+FFFD,
// so the href stays ASCII and valid, and a host cannot smuggle raw bytes.
TEST(UrlInputBytes, IllFormedUtf8AndNulBytes) {
    const auto path = parse("https://h.example/a\xFF" "b?\xC3");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->href(), "https://h.example/a%EF%BF%BDb?%EF%BF%BD");

    EXPECT_FALSE(parse("https://h\xFF.example/").has_value());
    EXPECT_FALSE(parse("https://h%FF.example/").has_value());

    const auto nul = parse(std::string_view("https://h.example/a\0b", 21));
    ASSERT_TRUE(nul.has_value());
    EXPECT_EQ(nul->pathname(), "/a%00b");
    EXPECT_FALSE(parse(std::string_view("https://h\0.example/", 19)).has_value());
}

}  // namespace
