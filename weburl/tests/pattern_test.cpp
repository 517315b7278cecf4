#include "weburl/pattern.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "weburl/url.hpp"

namespace weburl {
namespace {

std::optional<UrlPattern> compiled(std::string_view text) {
    auto pattern = UrlPattern::compile(text);
    if (!pattern) {
        ADD_FAILURE() << pattern.error();
        return std::nullopt;
    }
    return std::move(*pattern);
}

std::optional<Url> parsed(std::string_view text) {
    auto url = parse(text);
    if (!url) {
        ADD_FAILURE() << "does not parse: " << text;
        return std::nullopt;
    }
    return std::move(*url);
}

// The remote origins of the access table, with the default build settings:
// the panel's own host, the second site host, and any host under the
// site's domain.
constexpr std::string_view kPanelPattern = "https://app.tolva.ir";
constexpr std::string_view kSecondHostPattern = "https://play.tolva.ir";
constexpr std::string_view kSiteDomainPattern = "https://*.tolva.ir";

struct OriginRow {
    std::string_view url;
    bool panel;
    bool second_host;
    bool site_domain;
};

TEST(UrlPattern, AccessTableOrigins) {
    const auto panel = compiled(kPanelPattern);
    const auto second_host = compiled(kSecondHostPattern);
    const auto site_domain = compiled(kSiteDomainPattern);
    ASSERT_TRUE(panel && second_host && site_domain);
    const OriginRow rows[] = {
        // Any path, query and fragment on the panel's host.
        {"https://app.tolva.ir", true, false, true},
        {"https://app.tolva.ir/", true, false, true},
        {"https://app.tolva.ir/app/rix/?next=/x&auth=1#top", true, false, true},
        {"https://app.tolva.ir/%D9%88?", true, false, true},
        // The default port is no port; any other port matches nothing.
        {"https://app.tolva.ir:443/", true, false, true},
        {"https://app.tolva.ir:8443/", false, false, false},
        {"https://play.tolva.ir:444/", false, false, false},
        // Only https.
        {"http://app.tolva.ir/", false, false, false},
        {"http://app.tolva.ir:443/", false, false, false},
        {"wss://app.tolva.ir/", false, false, false},
        {"http://play.tolva.ir/", false, false, false},
        {"http://a.tolva.ir/", false, false, false},
        // The second host, and subdomains at any depth.
        {"https://play.tolva.ir/game/1", false, true, true},
        {"https://a.tolva.ir/", false, false, true},
        {"https://a.b.c.tolva.ir/", false, false, true},
        {"https://x.app.tolva.ir/", false, false, true},
        // The bare domain has no "." before it.
        {"https://tolva.ir/", false, false, false},
        {"http://tolva.ir/", false, false, false},
        // Look-alikes.
        {"https://eviltolva.ir/", false, false, false},
        {"https://app.tolva.ir.evil.example/", false, false, false},
        {"https://app.tolva.ir./", false, false, false},  // a different host than without the dot
        {"https://evil.example/app.tolva.ir", false, false, false},
        {"https://evil.example/?u=https://app.tolva.ir", false, false, false},
        {"https://evil.example/#https://app.tolva.ir", false, false, false},
        // User info: not named in the patterns, so it does not matter; only
        // the host after "@" counts.
        {"https://user:secret@app.tolva.ir/", true, false, true},
        {"https://app.tolva.ir@evil.example/", false, false, false},
        {"https://app.tolva.ir:443@evil.example/", false, false, false},
        // Hosts arrive canonical: case, full-width forms, IDNA.
        {"https://APP.Tolva.IR/", true, false, true},
        {"https://\uFF41\uFF50\uFF50.tolva.ir/", true, false, true},
        {"https://app\u3002tolva\u3002ir/", true, false, true},  // ideographic full stops
        {"https://تولوا.tolva.ir/", false, false, true},
        {"https://xn--mgbf2fpb.tolva.ir/", false, false, true},
        {"https://app.تولوا.ir/", false, false, false},
        // Other schemes and hosts.
        {"file:///app.tolva.ir/", false, false, false},
        {"blob:https://app.tolva.ir/0b5e2c64", false, false, false},
        {"https://127.0.0.1/", false, false, false},
    };
    for (const OriginRow& row : rows) {
        SCOPED_TRACE(row.url);
        const auto url = parsed(row.url);
        if (!url) continue;
        EXPECT_EQ(panel->matches(*url), row.panel);
        EXPECT_EQ(second_host->matches(*url), row.second_host);
        EXPECT_EQ(site_domain->matches(*url), row.site_domain);
    }
}

struct ComponentsRow {
    std::string_view pattern;
    // protocol, username, password, hostname, port, pathname, search, hash
    std::string_view expected[8];
};

std::string describe(const UrlPattern& pattern) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i > 0) out += " | ";
        out += pattern.component(static_cast<UrlPatternComponent>(i));
    }
    return out;
}

std::string join(const std::string_view (&parts)[8]) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i > 0) out += " | ";
        out += parts[i];
    }
    return out;
}

TEST(UrlPattern, SplitsDefaultsAndCanonicalizesComponents) {
    const ComponentsRow rows[] = {
        {"https://app.tolva.ir", {"https", "*", "*", "app.tolva.ir", "", "*", "*", "*"}},
        {"https://app.tolva.ir/", {"https", "*", "*", "app.tolva.ir", "", "*", "*", "*"}},
        {"https://app.tolva.ir/?#", {"https", "*", "*", "app.tolva.ir", "", "*", "*", "*"}},
        {"https://*.tolva.ir", {"https", "*", "*", "*.tolva.ir", "", "*", "*", "*"}},
        // Scheme and host lower-cased; the default port dropped.
        {"HTTPS://APP.Tolva.IR:443", {"https", "*", "*", "app.tolva.ir", "", "*", "*", "*"}},
        {"https://a.example:0443", {"https", "*", "*", "a.example", "", "*", "*", "*"}},
        {"http://a.example:443", {"http", "*", "*", "a.example", "443", "*", "*", "*"}},
        {"https://a.example:8*", {"https", "*", "*", "a.example", "8*", "*", "*", "*"}},
        // Every component written out.
        {"https://u:*@a.example:8080/x/*/e?q=1#h", {"https", "u", "*", "a.example", "8080", "/x/*/e", "q=1", "h"}},
        {"https://a.example?x", {"https", "*", "*", "a.example", "", "*", "x", "*"}},
        {"https://a.example#f", {"https", "*", "*", "a.example", "", "*", "*", "f"}},
        {"http*://a.example/", {"http*", "*", "*", "a.example", "", "*", "*", "*"}},
        {"*://*", {"*", "*", "*", "*", "", "*", "*", "*"}},
        // A non-special scheme without "//" has an opaque path and an
        // empty host.
        {"data:,*", {"data", "*", "*", "", "", ",*", "*", "*"}},
        // Hosts through the host parser: IDNA, IPv4, percent-decoding.
        {"https://تولوا.example", {"https", "*", "*", "xn--mgbf2fpb.example", "", "*", "*", "*"}},
        {"https://*.تولوا.ir", {"https", "*", "*", "*.xn--mgbf2fpb.ir", "", "*", "*", "*"}},
        {"https://*.A.Example", {"https", "*", "*", "*.a.example", "", "*", "*", "*"}},
        {"https://Ab*.Example", {"https", "*", "*", "ab*.example", "", "*", "*", "*"}},
        {"https://0x7f.1", {"https", "*", "*", "127.0.0.1", "", "*", "*", "*"}},
        {"https://a%2Eexample", {"https", "*", "*", "a.example", "", "*", "*", "*"}},
        // Userinfo, path, query and fragment percent-encoded as the parser
        // writes them; dot segments resolved.
        {"https://a b@a.example", {"https", "a%20b", "*", "a.example", "", "*", "*", "*"}},
        {"https://a.example/a b/ü/%41", {"https", "*", "*", "a.example", "", "/a%20b/%C3%BC/%41", "*", "*"}},
        {"https://a.example/x/../y/./z", {"https", "*", "*", "a.example", "", "/y/z", "*", "*"}},
        {"https://a.example/x/%2e%2E/y*", {"https", "*", "*", "a.example", "", "/y*", "*", "*"}},
        {"https://a.example/?q=a b'\"", {"https", "*", "*", "a.example", "", "*", "q=a%20b%27%22", "*"}},
        {"foo://h/a b?q='", {"foo", "*", "*", "h", "", "/a%20b", "q='", "*"}},
        {"https://a.example/#a b`", {"https", "*", "*", "a.example", "", "*", "*", "a%20b%60"}},
        // Tabs and newlines vanish, as the URL parser drops them.
        {"https://app.tolva\t.ir/\n", {"https", "*", "*", "app.tolva.ir", "", "*", "*", "*"}},
    };
    for (const ComponentsRow& row : rows) {
        SCOPED_TRACE(row.pattern);
        auto pattern = UrlPattern::compile(row.pattern);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(describe(*pattern), join(row.expected));
        EXPECT_EQ(pattern->text(), row.pattern);
    }
}

struct MatchRow {
    std::string_view pattern;
    std::string_view url;
    bool matches;
};

TEST(UrlPattern, MatchesEachComponent) {
    const MatchRow rows[] = {
        {"https://a.example/x/*", "https://a.example/x/", true},
        {"https://a.example/x/*", "https://a.example/x/y/z", true},
        {"https://a.example/x/*", "https://a.example/x", false},
        {"https://a.example/x/*", "https://a.example/xy", false},
        {"https://a.example/x", "https://a.example/x", true},
        {"https://a.example/x", "https://a.example/x/", false},
        {"https://a.example/x", "https://a.example/X", false},
        {"https://a.example/*.js", "https://a.example/a/b.js", true},
        {"https://a.example/*.js", "https://a.example/a/b.jsx", false},
        {"https://a.example/?q=1", "https://a.example/any?q=1", true},
        {"https://a.example/?q=1", "https://a.example/any?q=12", false},
        {"https://a.example/?q=1", "https://a.example/any", false},
        {"https://a.example/#top", "https://a.example/?x#top", true},
        {"https://a.example/#top", "https://a.example/", false},
        {"https://a.example:8080", "https://a.example:8080/", true},
        {"https://a.example:8080", "https://a.example/", false},
        {"https://a.example:8*", "https://a.example:8443/", true},
        {"https://a.example:8*", "https://a.example:443/", false},
        {"https://u@a.example", "https://u@a.example/", true},
        {"https://u@a.example", "https://u:p@a.example/", true},
        {"https://u@a.example", "https://v@a.example/", false},
        {"https://u@a.example", "https://a.example/", false},
        {"https://*:1p@a.example", "https://u:1p@a.example/", true},
        {"https://*:1p@a.example", "https://u:1q@a.example/", false},
        {"http*://a.example", "http://a.example/", true},
        {"http*://a.example", "https://a.example/", true},
        {"http*://a.example", "ftp://a.example/", false},
        {"https://*", "https://any.host.example/", true},
        {"https://*", "https://any.host.example:1/", false},
        {"https://a*z.example", "https://az.example/", true},
        {"https://a*z.example", "https://a.b.z.example/", true},
        {"https://a*z.example", "https://z.example/", false},
        {"https://*.*.example", "https://a.b.example/", true},
        {"https://*.*.example", "https://a.example/", false},
        {"data:,*", "data:,hi", true},
        {"data:,*", "data:text/plain,hi", false},
        {"data:,*", "https://a.example/,", false},
    };
    for (const MatchRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.pattern << " against " << row.url);
        const auto pattern = compiled(row.pattern);
        const auto url = parsed(row.url);
        if (!pattern || !url) continue;
        EXPECT_EQ(pattern->matches(*url), row.matches);
    }
}

// Literal text is canonicalized the same way as the URL it is meant to
// match, so a pattern written like a URL matches that URL.
TEST(UrlPattern, LiteralPatternMatchesTheSameTextParsedAsAUrl) {
    const std::string_view texts[] = {
        "https://a.example/a b/ü/%41/'x'/^`|",
        "https://a.example/x/./y/../z",
        "https://a.example/p?q=a b'\"<>&r=ü",
        "https://a.example/p#a b`<>ü",
        "https://us er:1 ss@a.example/",
        "https://a.example:8443/",
        "https://A.EXAMPLE/",
        "https://تولوا.example/",
        "https://192.168.0.1/",
        "https://0300.0250.0.1/",
        "wss://a.example/p?q=1",
        "foo://h/p q?r='s'#t u",
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        const auto pattern = compiled(text);
        const auto url = parsed(text);
        if (!pattern || !url) continue;
        EXPECT_TRUE(pattern->matches(*url));
    }
}

struct ErrorRow {
    std::string_view pattern;
    std::string_view message_part;
};

TEST(UrlPattern, RefusesSyntaxOutsideLiteralsAndWildcards) {
    const ErrorRow rows[] = {
        {"https://app.tolva.ir/:id", "named groups (\":id\")"},
        {"https://user:pass@app.tolva.ir", "named groups (\":pass\")"},
        {"https://app.tolva.ir:port", "named groups (\":port\")"},
        {"https://app.tolva.ir/(\\d+)", "regular-expression groups"},
        {"https://app.tolva.ir/(x)", "regular-expression groups"},
        {"https://{app.}?tolva.ir", "groups (\"{...}\")"},
        {"https://app.tolva.ir/x}", "groups (\"{...}\")"},
        {"https://app.tolva.ir/\\*", "escapes"},
        {"https://app.tolva.ir/x\\", "escapes"},
        {"https://app.tolva.ir/*?", "modifier \"?\" after \"*\" in the pathname"},
        {"https://app.tolva.ir/*+", "modifier \"+\" after \"*\" in the pathname"},
        {"https://*.tolva.ir/**", "modifier \"*\" after \"*\" in the pathname"},
        {"https://*?.tolva.ir", "modifier \"?\" after \"*\" in the hostname"},
        {"https://app.tolva.ir/x+", "modifier \"+\" in the pathname"},
        {"https://app.tolva.ir/?a?b", "modifier \"?\" in the search"},
        {"svn+ssh://h", "modifier \"+\" in the protocol"},
        {"https://app.tolva.ir/a:/b", "\":\" in the pathname"},
        // A ":" followed by a name starts a group even after a scheme.
        {"https:app.tolva.ir", "named groups (\":app\")"},
        {"https://[::1]/", "\":\" in the hostname"},
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(row.pattern);
        auto pattern = UrlPattern::compile(row.pattern);
        ASSERT_FALSE(pattern.has_value());
        EXPECT_NE(pattern.error().find(row.message_part), std::string::npos) << pattern.error();
        EXPECT_TRUE(pattern.error().starts_with("URL pattern \"")) << pattern.error();
    }
}

TEST(UrlPattern, RefusesTextThatCouldNeverMatch) {
    const ErrorRow rows[] = {
        {"app.tolva.ir", "without a protocol"},
        {"/app/*", "without a protocol"},
        {"", "without a protocol"},
        {"://app.tolva.ir", "the protocol is empty"},
        {"1https://a.example", "does not start with a letter"},
        {"ht_tp://a.example", "not a valid scheme"},
        {"https://", "needs a hostname"},
        {"https:///x", "needs a hostname"},
        {"https://a b.example", "not valid"},
        {"https://a@b@c.example", "not valid"},
        {"https://a.example:99999", "out of range"},
        {"https://a.example:8a", "not a number"},
        {"https://*تولوا.ir", "must be ASCII"},
        {"https://*.1.2", "reads as an IP address"},
        {"https://*a%41.example", "no host may contain"},
        {"https://a\xFF.example", "not valid UTF-8"},
        // Dot segments after a wildcard that climb above the text they
        // stand in: the piece has no path of its own.
        {"*:/*e/..", "climbs above its own start"},
        {"https://a.b/*e/..", "climbs above its own start"},
        {"https://a.b/*e/../../xyz", "climbs above its own start"},
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.pattern)));
        auto pattern = UrlPattern::compile(row.pattern);
        ASSERT_FALSE(pattern.has_value());
        EXPECT_NE(pattern.error().find(row.message_part), std::string::npos) << pattern.error();
    }
}

TEST(UrlPattern, CopiesMatchLikeTheOriginal) {
    std::optional<UrlPattern> copy;
    {
        const auto original = compiled(kSiteDomainPattern);
        ASSERT_TRUE(original);
        copy = *original;
    }
    const auto inside = parsed("https://a.tolva.ir/");
    const auto bare = parsed("https://tolva.ir/");
    ASSERT_TRUE(inside && bare);
    EXPECT_TRUE(copy->matches(*inside));
    EXPECT_FALSE(copy->matches(*bare));
    EXPECT_EQ(copy->text(), kSiteDomainPattern);
}

}  // namespace
}  // namespace weburl
