/*
 * Checks glob matching through tables of pattern, text and expected result, which one helper
 * compiles and matches row by row. The tables cover literal patterns, a trailing "*", and
 * wildcards in other positions, including empty runs and anchored ends. A last test runs many
 * wildcards over a long text, once failing and once succeeding.
 */
#include "weburl/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace weburl {
namespace {

struct GlobRow {
    std::string_view pattern;
    std::string_view text;
    bool matches;
};

void expect_rows(std::initializer_list<GlobRow> rows) {
    for (const GlobRow& row : rows) {
        // The trace lasts for one iteration, so a failure names its own row. EXPECT_EQ does not
        // stop the loop, and later rows still run.
        SCOPED_TRACE(testing::Message() << "pattern \"" << row.pattern << "\", text \"" << row.text << "\"");
        EXPECT_EQ(Glob::compile(row.pattern).matches(row.text), row.matches);
    }
}

// The window-label patterns that every grant carries.
TEST(Glob, WindowLabelPatterns) {
    // The dash belongs to the literal text: "private-" matches with an empty run, while "private"
    // is one character short.
    expect_rows({
        {"main", "main", true},
        {"main", "Main", false},  // case-sensitive
        {"main", "mainx", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"tolva-battle-*", "tolva-battle-", true},  // "*" matches the empty run
        {"tolva-battle-*", "tolva-battle-x", true},
        {"tolva-battle-*", "tolva-battle-x-y*z", true},
        {"tolva-battle-*", "tolva-battle", false},
        {"tolva-battle-*", "Tolva-battle-x", false},
        {"tolva-battle-*", "main", false},
        {"private-*", "private-x", true},
        {"private-*", "private-", true},
        {"private-*", "private", false},
        {"private-*", "xprivate-x", false},
        {"private-*", "tolva-game", false},
    });
}

TEST(Glob, WildcardsAnywhere) {
    // Overlap shows in "ab*ba" against "aba": the text starts with "ab" and ends with "ba", but
    // the two pieces need 4 characters and it has 3. For "*aab" against "aaab", the match begins
    // at index 1, so a failed try at index 0 must not skip past it.
    expect_rows({
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"**", "", true},
        {"*a", "ba", true},
        {"*a", "ab", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"a*b*c", "abcb", false},  // the last piece is anchored at the end
        {"*ab*ab*", "xabyab", true},
        {"*ab*ab*", "xaby", false},
        {"a*a", "a", false},  // first and last pieces may not overlap
        {"ab*ba", "aba", false},
        {"ab*ba", "abba", true},
        {"*aab", "aaab", true},
        {"a*?", "ab", false},  // "?" is literal
        {"a*?", "ab?", true},
        {"تولوا-*", "تولوا-x", true},
        {"*-x", "تولوا-x", true},
    });
}

// Exponential backtracking would not finish this in any sensible time.
TEST(Glob, ManyWildcardsOverALongTextStayLinear) {
    // No duration is asserted; a matcher that tries every placement would show up as a run that
    // does not end. The text has no "b", so the first pattern must fail however its "a" pieces are
    // placed.
    const std::string text(20000, 'a');
    EXPECT_FALSE(Glob::compile("*a*a*a*a*a*a*a*a*a*a*a*a*b").matches(text));
    EXPECT_TRUE(Glob::compile("*a*a*a*a*a*a*a*a*a*a*a*a*").matches(text));
}

}  // namespace
}  // namespace weburl
