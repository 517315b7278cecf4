#include <gtest/gtest.h>

#include <vector>

#include "start_address.hpp"

namespace rix {
namespace {

TEST(StartAddress, PanelUrlIsTheBuiltInAddress)
{
    EXPECT_EQ(PANEL_URL, "https://app.tolva.ir/app/rix?standalone=1&sv=1.0.0.16");
}

TEST(StartAddress, DeepLinkRule)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string expected;  // empty: PANEL_URL
    } cases[] = {
        {"no_argument", {"tolva-rix"}, ""},
        {"same_host_other_path", {"tolva-rix", "https://app.tolva.ir/app/rix/room?x=1#f"},
         "https://app.tolva.ir/app/rix/room?x=1#f"},
        {"upper_case_scheme_and_host_kept_as_given", {"tolva-rix", "HTTPS://APP.TOLVA.IR/app/rix"},
         "HTTPS://APP.TOLVA.IR/app/rix"},
        {"surrounding_blanks_kept", {"tolva-rix", "  https://app.tolva.ir/x "}, "  https://app.tolva.ir/x "},
        {"explicit_port", {"tolva-rix", "https://app.tolva.ir:8443/x"}, "https://app.tolva.ir:8443/x"},
        {"http_refused", {"tolva-rix", "http://app.tolva.ir/app/rix"}, ""},
        {"subdomain_refused", {"tolva-rix", "https://x.app.tolva.ir/app/rix"}, ""},
        {"other_host_refused", {"tolva-rix", "https://evil.example/app/rix"}, ""},
        {"host_suffix_refused", {"tolva-rix", "https://app.tolva.ir.evil.example/"}, ""},
        {"user_info_ignored", {"tolva-rix", "https://u:p@app.tolva.ir/"}, "https://u:p@app.tolva.ir/"},
        {"relative_path_refused", {"tolva-rix", "/app/rix/room"}, ""},
        {"not_a_url", {"tolva-rix", "hello"}, ""},
        {"second_argument_ignored", {"tolva-rix", "x", "https://app.tolva.ir/y"}, ""},
        {"trailing_dot_host_refused", {"tolva-rix", "https://app.tolva.ir./"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.expected.empty() ? std::string(PANEL_URL) : c.expected;
        EXPECT_EQ(choose_start_address(c.args), expected);
    }
}

}  // namespace
}  // namespace rix

namespace rix {
namespace {

TEST(PanelAddress, CheckAndNormalForm)
{
    const struct {
        const char* url;
        PanelAddress result;
        const char* href;  // the parsed address on Ok
    } cases[] = {
        {"/app/rix/room", PanelAddress::BadAddress, ""},
        {"app.tolva.ir/app/rix", PanelAddress::BadAddress, ""},
        {"http://app.tolva.ir/app/rix", PanelAddress::Foreign, ""},
        {"https://evil.example/app/rix", PanelAddress::Foreign, ""},
        {"https://play.tolva.ir/", PanelAddress::Foreign, ""},
        {"https://app.tolva.ir:8443/x", PanelAddress::Ok, "https://app.tolva.ir:8443/x"},
        {"https://APP.Tolva.IR:443/a/../b?q#f", PanelAddress::Ok, "https://app.tolva.ir/b?q#f"},
        {"  https://app.tolva.ir/x\t", PanelAddress::Ok, "https://app.tolva.ir/x"},
        {"https://u:p@app.tolva.ir/", PanelAddress::Ok, "https://u:p@app.tolva.ir/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<weburl::Url> parsed;
        EXPECT_EQ(check_panel_address(c.url, &parsed), c.result);
        if (c.result == PanelAddress::Ok) {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->href(), c.href);
        } else {
            EXPECT_FALSE(parsed.has_value());
        }
    }
}

}  // namespace
}  // namespace rix
