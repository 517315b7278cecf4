/*
 * Checks which callers shell::check_access lets through, against tables built by hand. The helpers
 * compile window globs and origin patterns into CommandGrant values, and site_table files the same
 * four grants under three command keys, so a case differs just in key, window label and caller
 * address. The parameterised test walks kCases and compares the number of grants that come back.
 * The later tests cover what a count can't show: stored order, a remote caller without an address,
 * webview labels, deny entries and a table of 70 grants.
 */
#include <gtest/gtest.h>

#include "shell/access.hpp"

namespace {

using shell::AccessTable;
using shell::CallerLocal;
using shell::CallerOrigin;
using shell::CallerRemote;
using shell::CommandGrant;

std::vector<weburl::Glob> globs(std::initializer_list<const char*> texts) {
    std::vector<weburl::Glob> out;
    for (const char* t : texts) out.push_back(weburl::Glob::compile(t));
    return out;
}

// The pattern text is kept beside its compiled form, so a test can read back which grant matched.
// The empty third member is the list of webview patterns; with it empty, the window patterns
// decide alone.
CommandGrant remote_grant(const char* pattern, std::vector<weburl::Glob> windows) {
    auto compiled = weburl::UrlPattern::compile(pattern);
    EXPECT_TRUE(compiled.has_value()) << pattern;
    return CommandGrant{shell::RemoteOrigin{pattern, std::move(*compiled)}, std::move(windows), {}, std::nullopt};
}

CommandGrant local_grant(std::vector<weburl::Glob> windows) {
    return CommandGrant{shell::LocalOrigin{}, std::move(windows), {}, std::nullopt};
}

// The shape the program's table has: local pages plus three https
// patterns, each for the same three window patterns.
std::vector<CommandGrant> site_grants() {
    std::vector<CommandGrant> grants;
    // The case names in kCases count these rows from 1 in the order pushed: local, app, play,
    // wildcard. Moving a row changes what "rows 2 and 4" means and the order that
    // KeepsGrantsInStoredOrder expects.
    grants.push_back(local_grant(globs({"main", "tolva-battle-*", "private-*"})));
    grants.push_back(remote_grant("https://app.tolva.ir", globs({"main", "tolva-battle-*", "private-*"})));
    grants.push_back(remote_grant("https://play.tolva.ir", globs({"main", "tolva-battle-*", "private-*"})));
    // The wildcard also covers the two named hosts, so app and play match two rows each.
    // a.b.tolva.ir matches this row alone, and the bare tolva.ir matches none.
    grants.push_back(remote_grant("https://*.tolva.ir", globs({"main", "tolva-battle-*", "private-*"})));
    return grants;
}

// No deny entries are filed here, so a refusal in kCases comes from a missing key or from no grant
// fitting both origin and window.
AccessTable site_table() {
    AccessTable table;
    table.granted.emplace("tts_speak", site_grants());
    table.granted.emplace("plugin:event|listen", site_grants());
    table.granted.emplace("tolva_signin_forget", site_grants());
    return table;
}

struct Case {
    const char* name;
    const char* key;
    const char* window;
    const char* url;  // nullptr: a page of the shell's own scheme
    std::size_t grants;  // 0: refused
};

// The refused rows are mostly near misses of a granted one, a letter's case, a scheme or a dash
// apart. The label "tolva-battle-" is granted because the star may stand for nothing, while
// "tolva-battle" lacks the dash that the pattern spells out.
const Case kCases[] = {
    {"main on the panel origin: local row excluded, rows 2 and 4", "tts_speak", "main",
     "https://app.tolva.ir/app/rix?standalone=1#x", 2},
    {"second host: rows 3 and 4", "tts_speak", "main", "https://play.tolva.ir/", 2},
    {"deep subdomain: row 4 only", "plugin:event|listen", "private-1", "https://a.b.tolva.ir/x", 1},
    {"bare site domain matches no pattern", "tts_speak", "main", "https://tolva.ir/", 0},
    {"plain http on the panel host", "tts_speak", "main", "http://app.tolva.ir/", 0},
    {"foreign host", "tts_speak", "main", "https://evil.example/", 0},
    {"lookalike suffix host", "tts_speak", "main", "https://apptolva.ir/", 0},
    {"own page served by the shell", "tts_speak", "main", nullptr, 1},
    {"battle window with only the prefix", "tts_speak", "tolva-battle-", "https://app.tolva.ir/", 2},
    {"battle label without the dash", "tts_speak", "tolva-battle", "https://app.tolva.ir/", 0},
    {"default panel label", "plugin:event|listen", "tolva-game", "https://app.tolva.ir/", 0},
    {"window labels are case-sensitive", "tts_speak", "Main", "https://app.tolva.ir/", 0},
    {"label that merely begins with main", "tts_speak", "main2", "https://app.tolva.ir/", 0},
    {"key absent from the table", "plugin:window|set_title", "main", "https://app.tolva.ir/", 0},
    {"key that is a prefix of a granted key", "tolva_signin_forge", "main", "https://app.tolva.ir/", 0},
    {"key extending a granted key", "tolva_signin_forget_here", "main", "https://app.tolva.ir/", 0},
};

// The cases run as the suite Table/AccessCheck. The plain TESTs below use the same word for a
// separate suite that doesn't derive from this class.
class AccessCheck : public ::testing::TestWithParam<Case> {};

TEST_P(AccessCheck, GrantsOrRefuses) {
    const Case& c = GetParam();
    AccessTable table = site_table();
    // Declared outside the branch because CallerRemote holds a pointer to it: the parsed address
    // has to live until check_access has returned.
    std::optional<weburl::Url> url;
    CallerOrigin origin = CallerLocal{};
    if (c.url) {
        auto parsed = weburl::parse(c.url);
        ASSERT_TRUE(parsed) << c.url;
        url = std::move(*parsed);
        origin = CallerRemote{&*url};
    }
    // The window label is passed as the webview label too, since the grants in this table have no
    // webview patterns to tell the two apart.
    auto result = shell::check_access(table, c.key, c.window, c.window, origin);
    if (c.grants == 0) {
        EXPECT_FALSE(result.has_value());
    } else {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->size(), c.grants);
    }
}

// Instances are named case0, case1 and so on, because gtest takes only letters, digits and
// underscores here and the case names hold spaces and colons.
INSTANTIATE_TEST_SUITE_P(Table, AccessCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(AccessCheck, KeepsGrantsInStoredOrder) {
    AccessTable table = site_table();
    auto url = weburl::parse("https://play.tolva.ir/");
    ASSERT_TRUE(url);
    auto result = shell::check_access(table, "tts_speak", "main", "main", CallerRemote{&*url});
    ASSERT_TRUE(result);
    std::vector<std::string> seen;
    // std::get throws when the grant holds a local origin, so a local row among the results of a
    // remote caller fails the test as well.
    result->for_each([&](const CommandGrant& g) { seen.push_back(std::get<shell::RemoteOrigin>(g.origin).pattern_text); });
    EXPECT_EQ(seen, (std::vector<std::string>{"https://play.tolva.ir", "https://*.tolva.ir"}));
}

// A null address fits no remote pattern, and the local row doesn't step in for it: being remote is
// decided by the caller's type, not by whether it has an address.
TEST(AccessCheck, RemoteCallerWithoutUrlMatchesNoRemoteGrant) {
    AccessTable table = site_table();
    EXPECT_FALSE(shell::check_access(table, "tts_speak", "main", "main", CallerRemote{nullptr}));
}

// Either list is enough. Window "other" passes through webview "panel-1", webview "x" passes
// through window "main", and "other" with "x" fits neither list.
TEST(AccessCheck, WebviewPatternAdmitsAnotherWindowLabel) {
    AccessTable table;
    std::vector<CommandGrant> grants;
    grants.push_back(CommandGrant{shell::LocalOrigin{}, globs({"main"}), globs({"panel-*"}), std::nullopt});
    table.granted.emplace("cmd", std::move(grants));
    EXPECT_TRUE(shell::check_access(table, "cmd", "other", "panel-1", CallerLocal{}));
    EXPECT_TRUE(shell::check_access(table, "cmd", "main", "x", CallerLocal{}));
    EXPECT_FALSE(shell::check_access(table, "cmd", "other", "x", CallerLocal{}));
}

TEST(AccessCheck, DenyWithMatchingOriginRefusesWhateverTheWindow) {
    AccessTable table = site_table();
    std::vector<CommandGrant> deny;
    // No caller here has the label "nobody", so the refusal below rests on the origin alone.
    // Without this entry the same call would get two grants.
    deny.push_back(remote_grant("https://app.tolva.ir", globs({"nobody"})));
    table.denied.emplace("tts_speak", std::move(deny));
    auto panel = weburl::parse("https://app.tolva.ir/");
    auto second = weburl::parse("https://play.tolva.ir/");
    ASSERT_TRUE(panel && second);
    EXPECT_FALSE(shell::check_access(table, "tts_speak", "main", "main", CallerRemote{&*panel}));
    // A deny entry for another origin leaves this one alone.
    EXPECT_TRUE(shell::check_access(table, "tts_speak", "main", "main", CallerRemote{&*second}));
}

TEST(AccessCheck, MoreThanSixtyFourGrants) {
    AccessTable table;
    std::vector<CommandGrant> grants;
    // Odd numbers get "main", which makes 35 of the 70. Three of those (65, 67 and 69) lie past
    // the first 64 grants, so a result that stopped there would count 32.
    for (int i = 0; i < 70; ++i) grants.push_back(local_grant(globs({i % 2 ? "main" : "other"})));
    table.granted.emplace("cmd", std::move(grants));
    auto result = shell::check_access(table, "cmd", "main", "main", CallerLocal{});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 35u);
    int count = 0;
    result->for_each([&](const CommandGrant&) { ++count; });
    EXPECT_EQ(count, 35);
}

TEST(AccessCheck, RefusalText) {
    EXPECT_EQ(shell::not_allowed_text("plugin:window|set_title"),
              "Command plugin:window|set_title not allowed by ACL");
}

}  // namespace
