/*
 * Checks the built access table from two sides: the keys and grants it stores, and the decisions
 * the shell's access check takes from it. derived_keys() works the expected keys out anew from the
 * permission manifests, walking the default sets through expand(). admitting() runs one access
 * check and turns the grants that remain into row numbers, which the tests for labels, origins and
 * unknown keys compare with written-out lists. The tests share the one table that table() builds.
 */
#include "manifest/access_table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <variant>

#include <shell/access.hpp>
#include <tolva/build_settings.hpp>
#include <weburl/url.hpp>

#include "manifest/permissions.hpp"

namespace {

using Manifests = std::map<std::string, shell::PluginAcl>;

// Built at the first call and kept for the rest of the run. admitting() needs this: it compares
// addresses of grants from two calls, which means something only while both calls return the same
// object.
const shell::AccessTable& table() {
    static const shell::AccessTable t = manifest::build_access_table();
    return t;
}

// The keys the permission manifests grant: every own allow permission
// under the bare command name, and every allow permission reached from the
// "core" default set under "plugin:<name>|<command>".
void expand(const Manifests& m, const std::string& key, std::set<std::string>& keys) {
    const auto& acl = m.at(key);
    // A fatal assertion leaves only this function, and it needs a void return type, which is why
    // the keys go out through a parameter. After a failure the caller carries on with an
    // incomplete set.
    ASSERT_TRUE(acl.default_set.has_value()) << key;
    for (const auto& ref : acl.default_set->permissions) {
        // A reference such as "core:path:default" leads to the manifest "core:path", whose own
        // default set is expanded in turn. The recursion ends because those inner sets name
        // permissions and no further default sets.
        if (ref.ends_with(":default")) {
            expand(m, ref.substr(0, ref.size() - std::string_view(":default").size()), keys);
            continue;
        }
        const auto& permission = acl.permissions.at(ref);
        // "core:" is five characters long, so "core:window" gives "window" and its command "title"
        // becomes "plugin:window|title". The manifest "core" itself has no such prefix, so a
        // permission named directly in its default set would fail here.
        ASSERT_TRUE(key.starts_with("core:")) << key;
        const std::string plugin = key.substr(5);
        for (const auto& command : permission.allow) keys.insert("plugin:" + plugin + "|" + command);
    }
}

std::set<std::string> derived_keys() {
    const Manifests m = manifest::build_permission_manifests();
    std::set<std::string> keys;
    // The own manifest has no default set, so its permissions are read directly. Deny permissions
    // pass through this loop too but add nothing, as their allow list is empty.
    for (const auto& [id, permission] : m.at("__app-acl__").permissions)
        for (const auto& command : permission.allow) keys.insert(command);
    expand(m, "core", keys);
    return keys;
}

TEST(AccessTable, EqualsWhatTheManifestsGrant) {
    const std::set<std::string> want = derived_keys();
    std::vector<std::string> have;
    for (const auto& [key, grants] : table().granted) have.push_back(key);
    // The set is sorted and free of duplicates, so comparing it as a vector also checks that the
    // table is iterated in ascending key order.
    EXPECT_EQ(have, std::vector<std::string>(want.begin(), want.end()));
    // The comparison above would still hold if manifests and table changed together; the written
    // number would not. It is 20 own commands plus 92 plugin commands.
    EXPECT_EQ(have.size(), 112u);
    EXPECT_TRUE(table().denied.empty());
    EXPECT_TRUE(table().own_commands_checked);
}

TEST(AccessTable, KeysByGroup) {
    std::map<std::string, std::size_t> per_plugin;
    for (const auto& [key, grants] : table().granted) {
        if (!key.starts_with("plugin:")) {
            ++per_plugin[""];
            continue;
        }
        // "plugin:" is seven characters long. In "plugin:menu|append" the bar stands at index 11,
        // so four characters from index 7 give "menu".
        const auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos) << key;
        ++per_plugin[key.substr(7, bar - 7)];
    }
    const std::map<std::string, std::size_t> want = {
        {"", 20},       {"app", 8},   {"event", 4},   {"image", 5},    {"menu", 22},
        {"path", 8},    {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
    };
    EXPECT_EQ(per_plugin, want);
    for (const auto* key : {"tolva_signin_forget", "tolva_signin_forget_here", "plugin:event|listen",
                            "plugin:app|shell_version", "plugin:window|title"})
        EXPECT_TRUE(table().granted.contains(key)) << key;
    // These come close to granted keys: "tolva_signin" is the beginning of two of them, and
    // "plugin:tray|" has a plugin name but no command. A lookup by prefix would let them through.
    for (const auto* key : {"plugin:window|set_title", "plugin:window|close", "tolva_signin",
                            "plugin:tray|", "plugin:app|app_hide"})
        EXPECT_FALSE(table().granted.contains(key)) << key;
}

// An origin that does not parse gives an empty host, so the fault shows in the callers'
// comparisons and not as a read through an empty result.
std::string panel_host() {
    auto url = weburl::parse(tolva::build::kPanelOrigin);
    return url ? std::string(url->hostname()) : std::string();
}

TEST(AccessTable, FourGrantsForEveryKey) {
    // The order matters: entry 0 is compared with grant 1 and so on, and the row numbers 2, 3 and
    // 4 that admitting() returns stand for these same patterns.
    const std::vector<std::string> remote = {
        "https://" + panel_host(),
        "https://" + std::string(tolva::build::kSecondSiteHost),
        "https://*." + std::string(tolva::build::kSiteDomain),
    };
    for (const auto& [key, grants] : table().granted) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), 4u);
        EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(grants[0].origin));
        for (std::size_t i = 1; i < 4; ++i) {
            const auto* r = std::get_if<shell::RemoteOrigin>(&grants[i].origin);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->pattern_text, remote[i - 1]);
        }
        for (const auto& g : grants) {
            ASSERT_EQ(g.window_patterns.size(), 3u);
            EXPECT_EQ(g.window_patterns[0].text(), "main");
            EXPECT_EQ(g.window_patterns[1].text(), "tolva-battle-*");
            EXPECT_EQ(g.window_patterns[2].text(), "private-*");
            EXPECT_TRUE(g.webview_patterns.empty());
            EXPECT_FALSE(g.scope_id.has_value());
        }
    }
}

// The rows (1 to 4) whose grants the shell's access check keeps for a call
// of `key` from the window `label`: a local page when `url` is empty, else
// a network page at that address. Empty when the call is refused.
std::vector<int> admitting(std::string_view key, std::string_view label,
                           const std::optional<weburl::Url>& url) {
    // Both branches name CallerOrigin so that the conditional has a single type. The remote caller
    // is made from the address of the URL inside `url`, which lives until this function returns.
    const shell::CallerOrigin origin = url ? shell::CallerOrigin{shell::CallerRemote{&*url}}
                                           : shell::CallerOrigin{shell::CallerLocal{}};
    const auto matched = shell::check_access(table(), key, label, label, origin);
    std::vector<int> rows;
    // A refused call ends here, before the lookup below, where `at` would throw for a key that the
    // table does not hold.
    if (!matched) return rows;
    const auto& grants = table().granted.at(std::string(key));
    matched->for_each([&](const shell::CommandGrant& g) {
        // The row comes from the grant's position in the table's own vector: the third grant lies
        // two elements after the start and gives row 3. This needs a reference to the stored
        // grant; the address of a copy would give a meaningless number.
        rows.push_back(static_cast<int>(&g - grants.data()) + 1);
    });
    // Without this check, a call let through with no grant would look the same to the tests as a
    // refused one, since both give an empty list.
    EXPECT_FALSE(rows.empty()) << "a call let through with no grant";
    return rows;
}

TEST(AccessTable, WindowLabels) {
    struct Case {
        std::string_view label;
        bool admitted;
    };
    const Case cases[] = {
        {"main", true},
        {"Main", false},          // case-sensitive
        {"main2", false},         // "main" is not a prefix pattern
        {"xmain", false},
        {"tolva-battle-", true},  // "*" matches the empty run
        {"tolva-battle-7", true},
        {"tolva-battle", false},
        {"private-", true},
        {"private-abc", true},
        {"private", false},
        {"tolva-game", false},    // a panel window opened without a label
        {"", false},
    };
    const auto panel = weburl::parse(tolva::build::kPanelOrigin);
    ASSERT_TRUE(panel.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Row 1 stands for the shell's own pages, the others for the panel.
        EXPECT_EQ(admitting("tolva_window_ctl", c.label, std::nullopt),
                  c.admitted ? std::vector<int>{1} : std::vector<int>{});
        // A page at the panel's origin matches row 2 by its exact host and row 4 by the wildcard
        // over the site domain, so two grants remain.
        EXPECT_EQ(admitting("plugin:event|listen", c.label, *panel),
                  (c.admitted ? std::vector<int>{2, 4} : std::vector<int>{}));
    }
}

TEST(AccessTable, RemoteOrigins) {
    const std::string panel = panel_host();
    const std::string second(tolva::build::kSecondSiteHost);
    const std::string domain(tolva::build::kSiteDomain);
    struct Case {
        std::string url;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"https://" + panel + "/", {2, 4}},
        {"https://" + panel + "/a/b?q=1#frag", {2, 4}},  // any path, query, fragment
        {"https://" + second + "/battle", {3, 4}},
        {"https://x." + domain + "/", {4}},
        {"https://a.b.c." + domain + "/", {4}},            // any depth
        {"http://" + panel + "/", {}},                      // not https
        {"https://" + domain + "/", {}},                    // the bare domain
        {"https://evil" + domain + "/", {}},                // no dot before the domain
        {"https://" + panel + ".evil.example/", {}},
        {"https://evil.example/?" + panel, {}},
        {"wss://" + panel + "/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = weburl::parse(c.url);
        ASSERT_TRUE(url.has_value());
        // Two different keys must give the same rows, because each key carries the same four
        // grants. The third call shows that a matching origin does not help a window whose label
        // matches no pattern.
        EXPECT_EQ(admitting("plugin:event|listen", "main", *url), c.rows);
        EXPECT_EQ(admitting("tts_speak", "private-1", *url), c.rows);
        EXPECT_EQ(admitting("plugin:event|listen", "tolva-game", *url), std::vector<int>{});
    }
}

// Keys outside the table are refused before any handler, whatever the
// window and origin.
TEST(AccessTable, UnknownKeysRefused) {
    const auto panel = weburl::parse("https://" + panel_host() + "/");
    ASSERT_TRUE(panel.has_value());
    // "TTS_SPEAK" differs from a granted key only in case, and "plugin:event|listen " only by its
    // trailing space, so keys have to match exactly.
    for (const auto* key : {"plugin:window|set_title", "plugin:window|close", "tolva_signin",
                            "TTS_SPEAK", "plugin:event|listen ", ""}) {
        SCOPED_TRACE(key);
        // The label "main" and both origins are admitted for granted keys, so a refusal here can
        // come only from the key.
        EXPECT_EQ(admitting(key, "main", *panel), std::vector<int>{});
        EXPECT_EQ(admitting(key, "main", std::nullopt), std::vector<int>{});
    }
}

}  // namespace
