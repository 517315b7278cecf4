/*
 * Checks the permission manifests from the naming rule upwards: how a command becomes an
 * identifier, which manifests exist and how large they are, that permissions come in allow and
 * deny pairs, and what the default sets refer to. The tests read one shared set of manifests
 * through manifests(), and refs() fetches the reference list of a single default set. Sizes and
 * orders are written out here, so a changed command list has to be changed in these tables too.
 */
#include "manifest/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using manifest::allow_identifier;
using manifest::build_permission_manifests;
using manifest::deny_identifier;

using Manifests = std::map<std::string, shell::PluginAcl>;

// Built once and returned by reference, so iterators taken from separate calls belong to the same
// map.
const Manifests& manifests() {
    static const Manifests m = build_permission_manifests();
    return m;
}

TEST(PermissionIdentifier, DashesForUnderscores) {
    struct Case {
        std::string_view command, allow, deny;
    };
    // The longer names show that each underscore is replaced and not just the first one.
    const Case cases[] = {
        {"tts_stop", "allow-tts-stop", "deny-tts-stop"},
        {"tolva_open_app_window", "allow-tolva-open-app-window", "deny-tolva-open-app-window"},
        {"title", "allow-title", "deny-title"},
        {"set_as_windows_menu_for_nsapp", "allow-set-as-windows-menu-for-nsapp",
         "deny-set-as-windows-menu-for-nsapp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(allow_identifier(c.command), c.allow);
        EXPECT_EQ(deny_identifier(c.command), c.deny);
    }
}

// A command whose name is a prefix of another's gets a permission of its
// own, and neither reaches the other command.
TEST(PermissionIdentifier, PrefixNamesStaySeparate) {
    const auto& own = manifests().at("__app-acl__").permissions;
    const auto& forget = own.at("allow-tolva-signin-forget");
    const auto& forget_here = own.at("allow-tolva-signin-forget-here");
    // The whole list is compared, so a permission that also allowed the longer command would fail.
    EXPECT_EQ(forget.allow, std::vector<std::string>{"tolva_signin_forget"});
    EXPECT_EQ(forget_here.allow, std::vector<std::string>{"tolva_signin_forget_here"});
    EXPECT_EQ(own.at("deny-tolva-signin-forget").deny, std::vector<std::string>{"tolva_signin_forget"});
}

TEST(PermissionManifests, KeysAndCounts) {
    struct Row {
        std::string_view key;
        std::size_t permissions;
        std::size_t default_refs;  // 0: no default set
    };
    // The rows stand in the map's byte order: "_" sorts before "c", and "core" before the longer
    // keys that begin with it. A new manifest has to be entered at its sorted place, because the
    // loop walks rows and map side by side.
    const Row rows[] = {
        {"__app-acl__", 40, 0}, {"core", 0, 9},        {"core:app", 30, 8},
        {"core:event", 8, 4},   {"core:image", 10, 5}, {"core:menu", 44, 22},
        {"core:path", 16, 8},   {"core:resources", 2, 1}, {"core:tray", 24, 12},
        {"core:webview", 36, 4}, {"core:window", 156, 28},
    };
    const auto& m = manifests();
    // Fatal, because `it` advances once per row and would run past the end of a shorter map.
    ASSERT_EQ(m.size(), std::size(rows));
    std::size_t permissions = 0;
    std::set<std::pair<std::string, std::string>> commands;
    auto it = m.begin();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        ASSERT_EQ(it->first, row.key);  // stored in this order
        const auto& acl = it->second;
        // The number is twice the number of commands, as each has an allow and a deny permission:
        // 40 permissions of the own manifest stand for 20 commands.
        EXPECT_EQ(acl.permissions.size(), row.permissions);
        EXPECT_TRUE(acl.permission_sets.empty());
        if (row.default_refs == 0) {
            EXPECT_FALSE(acl.default_set.has_value());
        } else {
            ASSERT_TRUE(acl.default_set.has_value());
            EXPECT_EQ(acl.default_set->identifier, "default");
            EXPECT_EQ(acl.default_set->description, "");
            EXPECT_EQ(acl.default_set->permissions.size(), row.default_refs);
        }
        permissions += acl.permissions.size();
        // The manifest key is part of each pair, so commands of the same name in two manifests
        // count separately. Only allow lists are read, which counts each command once and not
        // again for its deny permission.
        for (const auto& [id, p] : acl.permissions)
            for (const auto& c : p.allow) commands.emplace(it->first, c);
        ++it;
    }
    // The sum of the permissions column above; half of it is the number of commands.
    EXPECT_EQ(permissions, 366u);
    EXPECT_EQ(commands.size(), 183u);
}

// Every manifest is made of pairs by the identifier rule and nothing else.
TEST(PermissionManifests, AllowDenyPairsOnly) {
    for (const auto& [key, acl] : manifests()) {
        SCOPED_TRACE(key);
        // Stays true from the first deny permission on, so an allow permission that comes after
        // one is noticed.
        bool seen_deny = false;
        std::size_t allows = 0;
        for (const auto& [id, p] : acl.permissions) {
            SCOPED_TRACE(id);
            EXPECT_EQ(p.identifier, id);
            EXPECT_FALSE(p.description.has_value());
            const bool is_allow = id.starts_with("allow-");
            // Byte order puts every "allow-" before every "deny-".
            if (is_allow) {
                EXPECT_FALSE(seen_deny);
            }
            seen_deny = seen_deny || !is_allow;
            if (is_allow) {
                ++allows;
                // Fatal, because the checks below read the first element.
                ASSERT_EQ(p.allow.size(), 1u);
                EXPECT_TRUE(p.deny.empty());
                // Working the identifier out again from the command has to lead back to the map
                // key, which ties the name to what the permission really allows.
                EXPECT_EQ(allow_identifier(p.allow[0]), id);
                // Its partner exists and denies the same command.
                const auto partner = acl.permissions.find(deny_identifier(p.allow[0]));
                ASSERT_NE(partner, acl.permissions.end());
                EXPECT_EQ(partner->second.deny, p.allow);
                EXPECT_TRUE(partner->second.allow.empty());
            } else {
                // Whatever is not an allow permission has to be a deny one; an identifier of a
                // third kind stops the test.
                ASSERT_TRUE(id.starts_with("deny-"));
                ASSERT_EQ(p.deny.size(), 1u);
                EXPECT_TRUE(p.allow.empty());
                EXPECT_EQ(deny_identifier(p.deny[0]), id);
            }
        }
        // Each allow permission was shown to have a partner. This count finds the opposite case, a
        // deny permission without one: 12 allows in "core:tray" must go with 24 permissions.
        EXPECT_EQ(allows * 2, acl.permissions.size());
    }
}

// Only for manifests that have a default set, as it is read without a check; "__app-acl__" has
// none. The list is returned as a copy.
std::vector<std::string> refs(std::string_view key) {
    return manifests().at(std::string(key)).default_set->permissions;
}

// Default sets keep their written order; spot-check the beginnings of the
// longer ones and the whole of the short ones.
TEST(PermissionManifests, DefaultSetsInStoredOrder) {
    // This order is not alphabetical: "core:path" comes before "core:event". Sorting the
    // references while building the set would therefore fail here.
    EXPECT_EQ(refs("core"),
              (std::vector<std::string>{"core:path:default", "core:event:default",
                                        "core:window:default", "core:webview:default",
                                        "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default",
                                        "core:tray:default"}));
    EXPECT_EQ(refs("core:app"),
              (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version",
                                        "allow-identifier", "allow-bundle-type",
                                        "allow-register-listener", "allow-remove-listener",
                                        "allow-supports-multiple-windows"}));
    EXPECT_EQ(refs("core:event"), (std::vector<std::string>{"allow-listen", "allow-unlisten",
                                                            "allow-emit", "allow-emit-to"}));
    EXPECT_EQ(refs("core:webview"),
              (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position",
                                        "allow-webview-size", "allow-internal-toggle-devtools"}));
    EXPECT_EQ(refs("core:resources"), std::vector<std::string>{"allow-close"});
    const auto window = refs("core:window");
    EXPECT_EQ(window.front(), "allow-get-all-windows");
    EXPECT_EQ(window[1], "allow-scale-factor");
    EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
    const auto menu = refs("core:menu");
    EXPECT_EQ(menu.front(), "allow-new");
    EXPECT_EQ(menu[1], "allow-append");
    EXPECT_EQ(menu.back(), "allow-set-icon");
    EXPECT_EQ(refs("core:path").front(), "allow-resolve-directory");
    EXPECT_EQ(refs("core:tray").back(), "allow-set-show-menu-on-left-click");
}

// Every reference names an allow permission of its own manifest, or the
// default set of another manifest; none names a deny permission.
TEST(PermissionManifests, DefaultReferencesResolve) {
    const auto& m = manifests();
    for (const auto& [key, acl] : m) {
        // The own manifest has no default set, so there are no references to follow.
        if (!acl.default_set) continue;
        SCOPED_TRACE(key);
        std::set<std::string> unique;
        for (const auto& ref : acl.default_set->permissions) {
            SCOPED_TRACE(ref);
            // `second` is false when the reference was already in the set, that is, when the
            // default set names it twice.
            EXPECT_TRUE(unique.insert(ref).second);
            if (ref.ends_with(":default")) {
                // ":default" has 8 characters, so "core:tray:default" leads to the key
                // "core:tray".
                const auto other = m.find(ref.substr(0, ref.size() - 8));
                ASSERT_NE(other, m.end());
                EXPECT_TRUE(other->second.default_set.has_value());
            } else {
                EXPECT_TRUE(ref.starts_with("allow-"));
                // Looked up in the manifest that holds the reference, so a permission of the same
                // name in another manifest does not count.
                EXPECT_TRUE(acl.permissions.contains(ref));
            }
        }
    }
}

TEST(PermissionManifests, WindowPluginGrantsNoSetter) {
    for (const auto& ref : refs("core:window")) {
        SCOPED_TRACE(ref);
        // Only the beginning of the reference is tested, so "allow-internal-toggle-maximize",
        // which the set does contain, passes although "allow-maximize" would not.
        EXPECT_FALSE(ref.starts_with("allow-set-"));
        for (const auto* verb : {"close", "create", "destroy", "show", "hide", "maximize",
                                 "minimize", "center", "start-"})
            EXPECT_FALSE(ref.starts_with(std::string("allow-") + verb));
    }
}

}  // namespace
