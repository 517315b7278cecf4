/*
 * Runs parse_semver over two tables, one of texts with the version they must give and one of texts
 * with the exact error they must be refused with. A new rule of the grammar is covered by adding a
 * row.
 */
#include "manifest/semver.hpp"

#include <gtest/gtest.h>

namespace {

using manifest::parse_semver;
using manifest::SemVerError;

// `want` holds the three numbers, then the part after "-" and the part after "+", each without its
// sign and empty when absent.
struct Good {
    std::string_view text;
    shell::SemVer want;
};

const Good kGood[] = {
    {"1.0.0", {1, 0, 0, "", ""}},
    {"0.0.0", {0, 0, 0, "", ""}},
    {"10.20.30", {10, 20, 30, "", ""}},
    {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
    {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
    {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
    // Alphanumeric identifiers may start with "0" or be a lone "-".
    {"1.0.0-0a.-.x-y-z", {1, 0, 0, "0a.-.x-y-z", ""}},
    {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
    // Build identifiers may have leading zeros.
    {"1.0.0+001.exp-sha.5114f85", {1, 0, 0, "", "001.exp-sha.5114f85"}},
    {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
    // A "-" after "+" belongs to the build part.
    {"1.0.0+build-1", {1, 0, 0, "", "build-1"}},
    {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
};

TEST(ParseSemver, AcceptsTheGrammar) {
    for (const auto& c : kGood) {
        SCOPED_TRACE(c.text);
        auto v = parse_semver(c.text);
        // Stops before the value is read. The message, and with it error(), is evaluated only on
        // failure, when there is an error to print.
        ASSERT_TRUE(v.has_value()) << to_string(v.error());
        EXPECT_EQ(*v, c.want);
    }
}

struct Bad {
    std::string_view text;
    SemVerError want;
};

const Bad kBad[] = {
    {"", SemVerError::MissingPart},
    {"1", SemVerError::MissingPart},
    {"1.0", SemVerError::MissingPart},
    {"1.0.", SemVerError::MissingPart},
    {"1..0", SemVerError::MissingPart},
    {".1.0", SemVerError::MissingPart},
    {"1.0-alpha", SemVerError::MissingPart},
    {"v1.0.0", SemVerError::BadCharacter},
    {"1.0.0.0", SemVerError::BadCharacter},
    {" 1.0.0", SemVerError::BadCharacter},
    {"1.0.0 ", SemVerError::BadCharacter},
    {"1.0.x", SemVerError::BadCharacter},
    {"1.0.0-a_b", SemVerError::BadCharacter},
    {"1.0.0+a+b", SemVerError::BadCharacter},
    {"01.0.0", SemVerError::LeadingZero},
    {"1.00.0", SemVerError::LeadingZero},
    {"1.0.01", SemVerError::LeadingZero},
    {"1.0.0-01", SemVerError::LeadingZero},
    {"1.0.0-alpha.00", SemVerError::LeadingZero},
    {"1.0.0-", SemVerError::EmptyIdentifier},
    {"1.0.0+", SemVerError::EmptyIdentifier},
    {"1.0.0-a..b", SemVerError::EmptyIdentifier},
    {"1.0.0-a.", SemVerError::EmptyIdentifier},
    {"1.0.0-+b", SemVerError::EmptyIdentifier},
    {"1.0.0+.b", SemVerError::EmptyIdentifier},
    {"18446744073709551616.0.0", SemVerError::TooLarge},
};

TEST(ParseSemver, RejectsWhatTheGrammarDoesNotAllow) {
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.text);
        auto v = parse_semver(c.text);
        // Fatal, because error() may be read only when there is no value.
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error(), c.want) << to_string(v.error());
    }
}

}  // namespace
