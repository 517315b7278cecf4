#include <gtest/gtest.h>

#include "window_rules.hpp"

namespace rix {
namespace {

TEST(PanelLabel, Cleaning)
{
    const struct {
        std::optional<std::string> label;
        const char* expected;
    } cases[] = {
        {std::nullopt, "tolva-game"},
        {std::string("My Game!"), "MyGame"},
        {std::string(""), "tolva-game"},
        {std::string("!! ??"), "tolva-game"},
        {std::string("tolva-battle-7"), "tolva-battle-7"},
        {std::string("private_x/../main"), "private_xmain"},
        {std::string("بازی-1"), "-1"},
        {std::string(60, 'a'), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.value_or("<none>"));
        EXPECT_EQ(clean_panel_label(c.label), c.expected);
    }
}

TEST(PanelLabel, StopsAfterFortyEightKeptCharacters)
{
    // Dropped characters do not count toward the limit.
    std::string label = std::string(47, 'a') + "!!" + "bc";
    EXPECT_EQ(clean_panel_label(label), std::string(47, 'a') + "b");
}

TEST(WindowSizes, BoundsOfBothCommands)
{
    using Size = std::pair<double, double>;
    EXPECT_EQ(ctl_size(std::nullopt, std::nullopt), (Size{1280, 800}));
    EXPECT_EQ(ctl_size(100, 100), (Size{320, 240}));
    EXPECT_EQ(ctl_size(10000, 9000), (Size{7680, 4320}));
    EXPECT_EQ(ctl_size(1000.5, 700), (Size{1000.5, 700}));
    EXPECT_EQ(panel_window_size(100, 100), (Size{480, 360}));
    EXPECT_EQ(panel_window_size(std::nullopt, std::nullopt), (Size{1280, 800}));
    EXPECT_EQ(panel_window_size(99999, 99999), (Size{7680, 4320}));
}

}  // namespace
}  // namespace rix
