/*
 * Compares the generated configuration, package facts, application context and window icon with
 * written-out values. The context tests also compare addresses, to tell data that is shared or
 * handed over from data that is merely equal. The icon test samples single pixels of the raw
 * image.
 */
#include "manifest/config.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <shell/script_api.hpp>

#include "manifest/asset_table.hpp"
#include "manifest/context.hpp"
#include "manifest/icon.hpp"

namespace {

// Each call makes its own asset table, because the context takes ownership of the one it is given.
shell::AppContext make_context() {
    return manifest::generated_context(std::make_unique<manifest::AssetTable>());
}

TEST(AppConfig, SetsOnlyTheProgramsSettings) {
    const auto config = manifest::app_config();
    EXPECT_EQ(config.product_name, "Tolva-rix");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.identifier, "io.tolva.desktop.rix");
    EXPECT_EQ(config.frontend_dist, "../dist-stub");
    // Compared as a vector, so the order of the icons counts as well as their names.
    EXPECT_EQ(config.bundle_icons,
              (std::vector<std::string>{"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                        "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                        "desktop-icons/icon.ico"}));
    EXPECT_TRUE(config.windows.empty());
    EXPECT_FALSE(config.csp.has_value());
    EXPECT_TRUE(config.with_global_api);
    EXPECT_TRUE(config.plugin_settings.empty());
}

TEST(PackageMeta, FactsAndExactVersion) {
    const auto package = manifest::package_meta();
    EXPECT_EQ(package.name, manifest::app_config().product_name);
    // The two empty strings count too: a version with a pre-release or build part would not be
    // equal.
    EXPECT_EQ(package.version, (shell::SemVer{1, 0, 0, "", ""}));
    EXPECT_EQ(package.authors, "Tolva");
    EXPECT_EQ(package.description, "Tolva desktop standalone \u2014 rix");
    // The size is in bytes: the text has 30 characters, and the dash takes three bytes in UTF-8.
    EXPECT_EQ(package.description.size(), 32u);
    EXPECT_EQ(package.internal_name, "tolva_rix");
}

TEST(GeneratedContext, AssemblesEveryMember) {
    auto assets = std::make_unique<manifest::AssetTable>();
    // The address is noted before the move, which leaves `assets` empty. Finding it again in the
    // context shows that the same object was handed on and not replaced by another table.
    const shell::Assets* given = assets.get();
    const auto context = manifest::generated_context(std::move(assets));

    EXPECT_EQ(context.config.product_name, "Tolva-rix");
    EXPECT_EQ(context.config.identifier, "io.tolva.desktop.rix");
    EXPECT_EQ(context.package.description.size(), 32u);
    EXPECT_EQ(context.package.internal_name, "tolva_rix");
    EXPECT_EQ(context.assets.get(), given);
    EXPECT_EQ(context.acl.size(), 11u);
    EXPECT_EQ(context.access.granted.size(), 112u);
    EXPECT_TRUE(context.access.denied.empty());
    EXPECT_TRUE(context.access.own_commands_checked);

    EXPECT_EQ(context.default_window_icon.width, 32u);
    EXPECT_EQ(context.default_window_icon.height, 32u);
    // 32 by 32 pixels of four bytes each.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);

    // The shell's script API, referred to, not copied.
    ASSERT_EQ(context.global_api_scripts.size(), 1u);
    // Equal start and equal length mean the same memory; a copy with the same text would fail
    // here.
    EXPECT_EQ(context.global_api_scripts[0].data(), shell::global_api_script().data());
    EXPECT_EQ(context.global_api_scripts[0].size(), shell::global_api_script().size());
    EXPECT_NE(context.global_api_scripts[0].find("__TOLVA_SHELL__"), std::string_view::npos);
}

TEST(GeneratedContext, TwoCallsAgree) {
    const auto a = make_context();
    const auto b = make_context();
    EXPECT_EQ(a.config.bundle_icons, b.config.bundle_icons);
    EXPECT_EQ(a.package.version, b.package.version);
    // The loop below moves both iterators but tests only the first for its end, so the sizes must
    // agree or the second could run past its map.
    ASSERT_EQ(a.acl.size(), b.acl.size());
    for (auto ia = a.acl.begin(), ib = b.acl.begin(); ia != a.acl.end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        EXPECT_EQ(ia->second.permissions.size(), ib->second.permissions.size());
    }
    ASSERT_EQ(a.access.granted.size(), b.access.granted.size());
    for (auto ia = a.access.granted.begin(), ib = b.access.granted.begin();
         ia != a.access.granted.end(); ++ia, ++ib)
        EXPECT_EQ(ia->first, ib->first);
    // The icon is one constant, shared by every context.
    EXPECT_EQ(a.default_window_icon.rgba.data(), b.default_window_icon.rgba.data());
}

// A few pixels that a wrong channel order, a mis-sized or garbled pixel
// file would get wrong.
TEST(WindowIcon, RoundedSquareWithALightMicrophone) {
    const auto icon = manifest::default_window_icon();
    // The last pixel starts at byte 4092 and ends at 4096. With a smaller buffer, the subspan
    // taken by `px` would reach outside it, so the test stops here.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Pixels are stored row by row, with red, green, blue and alpha in this order. Pixel (16, 6)
    // starts at byte (6 * 32 + 16) * 4 = 832.
    const auto px = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };

    // The corners are cut away.
    for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        // Only alpha is checked, since the colour of a fully transparent pixel is not visible.
        EXPECT_EQ(px(x, y)[3], 0);
    }
    // Along the edges the square is opaque and purple to magenta: red and
    // blue well above green.
    for (const auto& [x, y] : {std::pair{1, 16}, {16, 1}, {30, 16}, {16, 30}, {4, 4}, {27, 27}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const auto p = px(x, y);
        EXPECT_EQ(p[3], 255);
        // The sum is computed as int, so a high green value cannot wrap around at 255 and pass by
        // mistake.
        EXPECT_GT(p[0], p[1] + 30);
        EXPECT_GT(p[2], p[1] + 30);
    }
    // Dark purple at the top left, brighter magenta at the bottom right.
    EXPECT_LT(px(4, 4)[0] + 60, px(27, 27)[0]);
    // The capsule in the middle is light.
    const auto body = px(16, 6);
    // The opaque alpha and three high channels together tell the light capsule from the purple
    // ground, where green lies well below the other two.
    EXPECT_EQ(body[3], 255);
    EXPECT_GT(body[0], 220);
    EXPECT_GT(body[1], 220);
    EXPECT_GT(body[2], 220);
}

}  // namespace
