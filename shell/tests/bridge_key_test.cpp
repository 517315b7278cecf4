/*
 * Checks the key that pages must present with a call: its form when drawn, the comparison with a
 * given text, and the hex writer.
 */
#include <gtest/gtest.h>

#include "bridge_key.hpp"

namespace {

using shell::detail::key_matches;

TEST(BridgeKey, SixtyFourHexDigitsFreshEachTime) {
    auto a = shell::detail::draw_bridge_key();
    auto b = shell::detail::draw_bridge_key();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    // 64 hex digits hold 256 bits, so two equal draws mean a stuck source and not bad luck.
    EXPECT_NE(*a, *b);
}

TEST(BridgeKey, MatchesOnlyTheWholeKey) {
    const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Row {
        std::string given;
        bool ok;
    } rows[] = {
        {key, true},
        {key.substr(0, 63), false},        // one short
        {key + "0", false},                // one more
        {"", false},
        {std::string(64, '0'), false},
        {std::string(key).replace(63, 1, "e"), false},  // last digit differs
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},  // case
    };
    // One character too few, one too many, a different last digit and upper-case letters all have
    // to fail, so neither a prefix nor a case-blind comparison would pass.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.given);
        EXPECT_EQ(key_matches(key, r.given), r.ok);
    }
    // No key drawn yet: nothing matches, not even an empty text.
    EXPECT_FALSE(key_matches("", ""));
}

// Small bytes keep their leading zero: 0x0f gives "0f".
TEST(BridgeKey, Hex) {
    const std::uint8_t b[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(shell::detail::to_hex(b), "000fa0ff");
}

}  // namespace
