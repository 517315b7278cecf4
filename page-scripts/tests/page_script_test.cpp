#include "page_scripts/page_script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tolva/build_settings.hpp"

namespace {

// The program must carry the configured script, not the source file with its
// placeholder, and all of it.
TEST(PageScript, CarriesTheConfiguredSiteDomain) {
  const std::string_view script = page_scripts::page_script();
  const std::string assignment =
      "var SITE_DOMAIN = '" + std::string(tolva::build::kSiteDomain) + "';";
  EXPECT_NE(script.find(assignment), std::string_view::npos);
  EXPECT_EQ(script.find("@TOLVA_"), std::string_view::npos);
}

TEST(PageScript, IsEmbeddedWhole) {
  const std::string_view script = page_scripts::page_script();
  ASSERT_FALSE(script.empty());
  // Both parts are complete: the text ends with the second part's call.
  EXPECT_TRUE(script.ends_with("})();\n"));
  EXPECT_NE(script.find("__TOLVA_DESKTOP_BRIDGE_INSTALLED__"), std::string_view::npos);
  EXPECT_NE(script.find("__TV_SCOPE_GUARD__"), std::string_view::npos);
  // A NUL inside would cut the text short wherever it is handed on as a C string.
  EXPECT_EQ(script.find('\0'), std::string_view::npos);
}

}  // namespace
