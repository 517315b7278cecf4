#include <gtest/gtest.h>

#include "env_fixture.hpp"
#include "title.hpp"

namespace rix {
namespace {

using testing::fake_env;

struct TitleCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool persian;
};

const TitleCase kTitleCases[] = {
    {"lang_fa", {{"LANG", "fa_IR.UTF-8"}}, true},
    {"lc_all_wins", {{"LC_ALL", "fa_IR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
    {"blank_lc_all_skipped", {{"LC_ALL", "  \t"}, {"LANG", "fa_IR"}}, true},
    {"language_without_locale", {{"LANGUAGE", "fa"}}, false},
    {"c_utf8", {{"LANGUAGE", "fa"}, {"LANG", "C.UTF-8"}}, false},
    {"plain_c", {{"LANGUAGE", "fa"}, {"LANG", "C"}}, false},
    {"posix", {{"LANGUAGE", "fa"}, {"LANG", "POSIX"}}, false},
    {"lower_posix_is_no_c_locale", {{"LANGUAGE", "fa"}, {"LANG", "posix"}}, true},
    {"lower_c_is_no_c_locale", {{"LANGUAGE", "fa"}, {"LANG", "c"}}, true},
    {"first_language_wins", {{"LANGUAGE", "en:fa"}, {"LANG", "fa_IR.UTF-8"}}, false},
    {"empty_language_entries", {{"LANGUAGE", " : :fa_IR"}, {"LANG", "en_US.UTF-8"}}, true},
    {"blank_language_uses_locale", {{"LANGUAGE", "  "}, {"LANG", "fa_AF"}}, true},
    {"nothing_set", {}, false},
    {"english", {{"LANG", "en_US.UTF-8"}}, false},
};

TEST(WindowTitle, FollowsTheInterfaceLanguage)
{
    for (const TitleCase& c : kTitleCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window_title_for_locale(fake_env(c.env)), c.persian ? kPersianTitle : kEnglishTitle);
    }
}

TEST(PersianTag, Table)
{
    const struct {
        const char* tag;
        bool persian;
    } cases[] = {
        {"FA", true},     {" fa ", true},   {"fa-IR", true}, {"fa@latin", true}, {"prs_AF", true},
        {"PES", true},    {"per", true},    {"fas.UTF-8", true},
        {"far", false},   {"f", false},     {"persian", false}, {"", false},     {"fa:en", false},
        {"\u00a0fa", true},  // Unicode white space is trimmed too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(is_persian_tag(c.tag), c.persian);
    }
}

TEST(DefaultWindowTitle, KeepsGivenTitleEvenWhenEmpty)
{
    EXPECT_EQ(default_window_title(std::nullopt), kDefaultPanelWindowTitle);
    EXPECT_EQ(default_window_title(std::string()), "");
    EXPECT_EQ(default_window_title(std::string("Room")), "Room");
}

}  // namespace
}  // namespace rix
