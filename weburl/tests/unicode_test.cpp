#include "weburl/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace weburl {
namespace {

using namespace std::string_view_literals;

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEachIllFormedKind) {
    struct Row {
        std::string_view text;
        bool valid;
    };
    const Row rows[] = {
        {""sv, true},
        {"plain ascii"sv, true},
        {"\0inner nul"sv, true},
        {"وکالا"sv, true},
        {"\xF0\x9F\x98\x80"sv, true},      // U+1F600, four bytes
        {"\xF4\x8F\xBF\xBF"sv, true},      // U+10FFFF, the last code point
        {"\xC0\x80"sv, false},             // overlong NUL
        {"\xE0\x80\xAF"sv, false},         // overlong "/"
        {"\xED\xA0\x80"sv, false},         // a surrogate, U+D800
        {"\xF4\x90\x80\x80"sv, false},     // above U+10FFFF
        {"\xE2\x82"sv, false},             // truncated at the end
        {"\x80"sv, false},                 // lone continuation byte
        {"a\xFF"sv, false},                // never valid anywhere
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(is_valid_utf8(row.text), row.valid);
    }
}

TEST(TrimWhiteSpace, RemovesTheWhiteSpacePropertyAtBothEndsOnly) {
    struct Row {
        std::string_view text;
        std::string_view trimmed;
    };
    const Row rows[] = {
        {"fa_IR"sv, "fa_IR"sv},
        {"  fa \t\n"sv, "fa"sv},
        {"\r\n\v\f en"sv, "en"sv},
        {"\u00A0\u3000fa\u2028\u2029\u0085"sv, "fa"sv},  // NBSP, ideographic space, separators, NEL
        {"\u2000\u200A\u202F\u205Ffa\u1680"sv, "fa"sv},
        {"   "sv, ""sv},
        {""sv, ""sv},
        {"a b\u00A0c"sv, "a b\u00A0c"sv},  // inner white space stays
        // Not White_Space, although they look blank.
        {"\u200Bfa\uFEFF"sv, "\u200Bfa\uFEFF"sv},
        // Ill-formed bytes count as U+FFFD, which is kept, byte for byte.
        {" \xFF "sv, "\xFF"sv},
        {"\xE2\x80 "sv, "\xE2\x80"sv},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(trim_white_space(row.text), row.trimmed);
    }
}

TEST(TrimWhiteSpace, ReturnsAViewIntoTheInput) {
    const std::string text = " \u3000fa ";
    const std::string_view trimmed = trim_white_space(text);
    ASSERT_EQ(trimmed, "fa");
    EXPECT_EQ(trimmed.data(), text.data() + 4);
}

TEST(ToLowerFull, FullRootLocaleLowerCasing) {
    struct Row {
        std::string_view text;
        std::string_view lowered;
    };
    const Row rows[] = {
        {"EN"sv, "en"sv},
        {"Fa_IR.UTF-8"sv, "fa_ir.utf-8"sv},
        {"وکالا"sv, "وکالا"sv},
        // Full mapping: one code point becomes two (no Turkic tailoring).
        {"\u0130"sv, "i\u0307"sv},
        // Context: a final capital sigma becomes the final form.
        {"\u039F\u0394\u039F\u03A3"sv, "\u03BF\u03B4\u03BF\u03C2"sv},
        // The UTF-8 length changes both ways.
        {"\u023A"sv, "\u2C65"sv},
        {"\u212A"sv, "k"sv},  // KELVIN SIGN
        {""sv, ""sv},
        // Ill-formed bytes pass through unchanged.
        {"A\xFF" "B\xE2\x82"sv, "a\xFF" "b\xE2\x82"sv},
        {"\0A"sv, "\0a"sv},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(to_lower_full(row.text), row.lowered);
    }
}

TEST(QuotedForm, EscapesEachClassAndKeepsTheRest) {
    struct Row {
        std::string_view text;
        std::string_view quoted;
    };
    const Row rows[] = {
        {""sv, R"("")"sv},
        {"https://app.tolva.ir/app/rix?a=1&b=2#x"sv, R"("https://app.tolva.ir/app/rix?a=1&b=2#x")"sv},
        // Kept as they are: the single quote, Persian, symbols, emoji.
        {"it's"sv, R"("it's")"sv},
        {"وکالا تولوا"sv, R"("وکالا تولوا")"sv},
        {"é€😀\uFFFD"sv, R"("é€😀�")"sv},
        // Backslash escapes.
        {"a\\b\"c"sv, R"("a\\b\"c")"sv},
        {"\t\r\n"sv, R"("\t\r\n")"sv},
        {"a\0b"sv, R"("a\0b")"sv},
        {"\0"sv, R"("\0")"sv},
        // Before a digit "\0" would read as a legacy octal escape.
        {"\0" "1"sv, R"("\u{0}1")"sv},
        {"\0" "9\0"sv, R"("\u{0}9\0")"sv},
        // Other controls (Cc).
        {"\x01\x1F\x7F\u0085"sv, R"("\u{1}\u{1f}\u{7f}\u{85}")"sv},
        {"\v\f\b"sv, R"("\u{b}\u{c}\u{8}")"sv},
        // Format (Cf): ZWNJ inside a Persian word, BOM, direction marks.
        {"می\u200Cخواهم"sv, R"("می\u{200c}خواهم")"sv},
        {"\uFEFF\u200E\u202E\u200D"sv, R"("\u{feff}\u{200e}\u{202e}\u{200d}")"sv},
        // Private use (Co), plane 0 and plane 15.
        {"\uE000\U000F0000"sv, R"("\u{e000}\u{f0000}")"sv},
        // Unassigned (Cn), noncharacters included.
        {"\u0378\uFFFF\U0010FFFF"sv, R"("\u{378}\u{ffff}\u{10ffff}")"sv},
        // Line and paragraph separators (Zl, Zp).
        {"a\u2028b\u2029"sv, R"("a\u{2028}b\u{2029}")"sv},
        // Space separators (Zs) other than the plain space.
        {"a b\u00A0c\u3000\u2009"sv, R"("a b\u{a0}c\u{3000}\u{2009}")"sv},
        // Grapheme_Extend marks, also at the very start.
        {"\u0301e\u0301"sv, R"("\u{301}e\u{301}")"sv},
        {"كَ\u064B"sv, R"("ك\u{64e}\u{64b}")"sv},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(quoted_form(row.text), row.quoted);
    }
}

TEST(QuotedForm, WritesReplacementCharactersForIllFormedInput) {
    struct Row {
        std::string_view text;
        std::string_view quoted;
    };
    // Each maximal ill-formed subsequence becomes one U+FFFD, so the result
    // is valid UTF-8 and decodes to what a browser would read.
    const Row rows[] = {
        {"a\xFF" "b"sv, "\"a\uFFFD" "b\""sv},
        {"\xE2\x82"sv, "\"\uFFFD\""sv},
        {"\xF0\x9F\x98"sv, "\"\uFFFD\""sv},              // three bytes, one subpart
        {"\xED\xA0\x80"sv, "\"\uFFFD\uFFFD\uFFFD\""sv},  // an encoded surrogate
        {"\xC0\x80"sv, "\"\uFFFD\uFFFD\""sv},
        {"\xE2\x82\\"sv, "\"\uFFFD\\\\\""sv},            // a backslash after it still escaped
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        const std::string quoted = quoted_form(row.text);
        EXPECT_EQ(quoted, row.quoted);
        EXPECT_TRUE(is_valid_utf8(quoted));
    }
}

}  // namespace
}  // namespace weburl
