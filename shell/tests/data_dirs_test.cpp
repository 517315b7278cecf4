/*
 * Checks where website_data_dirs puts data and cache for a given identifier and environment. The
 * environment is passed in as a lookup function, so the cases never touch the real one.
 */
#include <gtest/gtest.h>

#include <map>

#include "data_dirs.hpp"

namespace {

using shell::detail::website_data_dirs;

// A null data marks a case that must fail; cache isn't read then.
struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* identifier;
    const char* data;   // nullptr: an error
    const char* cache;
};

const Case kCases[] = {
    {"defaults under home", {{"HOME", "/home/u"}}, "io.tolva.desktop.rix", "/home/u/.local/share/io.tolva.desktop.rix",
     "/home/u/.cache/io.tolva.desktop.rix"},
    {"xdg homes", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c/"}}, "app", "/d/app",
     "/c/app"},
    {"relative xdg homes are ignored", {{"HOME", "/home/u/"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}}, "app",
     "/home/u/.local/share/app", "/home/u/.cache/app"},
    {"no home", {}, "app", nullptr, nullptr},
    {"identifier with a slash", {{"HOME", "/h"}}, "../evil", nullptr, nullptr},
    {"identifier dot-dot", {{"HOME", "/h"}}, "..", nullptr, nullptr},
    {"empty identifier", {{"HOME", "/h"}}, "", nullptr, nullptr},
};

TEST(WebsiteDataDirs, Table) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // An unset variable gives nullopt while one set to nothing gives an empty string. The
        // third case has such an empty cache home, which is passed over for the default under
        // home, just like a relative path.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        auto dirs = website_data_dirs(c.identifier, env);
        if (!c.data) {
            EXPECT_FALSE(dirs.has_value());
            continue;
        }
        ASSERT_TRUE(dirs) << dirs.error();
        EXPECT_EQ(dirs->data, c.data);
        EXPECT_EQ(dirs->cache, c.cache);
    }
}

}  // namespace
