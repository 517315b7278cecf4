#include <gtest/gtest.h>

#include "env_fixture.hpp"
#include "page_prefix.hpp"

namespace rix {
namespace {

using testing::fake_env;

TEST(BootLanguage, Table)
{
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        const char* lang;
    } cases[] = {
        {"c_passed_over", {{"LC_MESSAGES", "C"}, {"LANG", "fa_IR.UTF-8"}}, "fa"},
        {"three_letters_passed_over", {{"LC_ALL", "fil_PH"}}, ""},
        {"three_letters_then_lang", {{"LC_ALL", "fil_PH"}, {"LANG", "de_DE"}}, "de"},
        {"upper_case_lowered", {{"LANG", "EN"}}, "en"},
        {"modifier", {{"LANG", "de@euro"}}, "de"},
        {"leading_blank_not_trimmed", {{"LANG", " en_US"}}, ""},
        {"dash_separator", {{"LANG", "pt-BR"}}, "pt"},
        {"language_not_read", {{"LANGUAGE", "fa"}}, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boot_language(fake_env(c.env)), c.lang);
    }
}

TEST(PagePrefix, MainWindowLines)
{
    EXPECT_EQ(main_window_prefix("https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16", "fa"),
              "window.__TV_PANEL_URL=\"https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16\";\n"
              "window.__TV_BOOT_LANG=\"fa\";\n");
    EXPECT_EQ(main_window_prefix("x", ""), "window.__TV_PANEL_URL=\"x\";\nwindow.__TV_BOOT_LANG=\"\";\n");
}

TEST(PagePrefix, StartAddressIsQuoted)
{
    // A deep link is taken as the user gave it; it must stay a string literal.
    EXPECT_EQ(main_window_prefix(" https://app.tolva.ir/\"x\\\n", "en"),
              "window.__TV_PANEL_URL=\" https://app.tolva.ir/\\\"x\\\\\\n\";\nwindow.__TV_BOOT_LANG=\"en\";\n");
}

TEST(PagePrefix, PanelWindowHasNoLanguageLine)
{
    EXPECT_EQ(panel_window_prefix("https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16"),
              "window.__TV_PANEL_URL=\"https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16\";\n");
}

}  // namespace
}  // namespace rix
