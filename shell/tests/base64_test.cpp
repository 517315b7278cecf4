/*
 * Checks the base64 encoder and decoder against fixed pairs, against each other, and against texts
 * that have to be refused. The decoder is strict: it accepts just the form that the encoder
 * writes, so one byte sequence has one text.
 */
#include <gtest/gtest.h>

#include "base64.hpp"

namespace {

using shell::detail::base64_decode;
using shell::detail::base64_encode;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct RoundTrip {
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10 test vectors.
const RoundTrip kVectors[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsBothWays) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(base64_encode(bytes(v.plain)), v.encoded);
        auto decoded = base64_decode(v.encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes(v.plain));
    }
}

TEST(Base64, EveryByteValueSurvives) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // The lengths run 0, 37, 74 and on to 222. As 37 leaves 1 when divided by 3, they cover
    // endings with no, two and one padding signs.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        std::vector<std::uint8_t> part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        auto decoded = base64_decode(base64_encode(part));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, part);
    }
}

// "Zh==" differs from "Zg==" in bits that belong to no byte. A lenient decoder would read both as
// "f".
TEST(Base64, RefusesWhatTheEncoderNeverWrites) {
    const char* bad[] = {
        "Zg",        // no padding
        "Zg=",       // short padding
        "Zm9v!A==",  // letter outside the alphabet
        "Zm=v",      // padding inside
        "Zh==",      // non-zero bits after the last byte
        "Zm9 v",     // blank
        "====",
        "Zm9vYg==Zg==",  // data after padding
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(base64_decode(b).has_value());
    }
}

}  // namespace
