// Unicode helpers shared by the layers above (backed by ICU).
//
// All texts are UTF-8. The callers pass valid UTF-8; for anything else each
// maximal ill-formed subsequence (the unit the WHATWG UTF-8 decoder replaces)
// counts as one U+FFFD for classification. trim_white_space and
// to_lower_full copy such bytes through unchanged; quoted_form, whose result
// must always be a valid script literal, writes U+FFFD in their place.
#pragma once

#include <string>
#include <string_view>

namespace weburl {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `text` without the code points of the White_Space property at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing (root locale, SpecialCasing included).
[[nodiscard]] std::string to_lower_full(std::string_view text);

// The text as a double-quoted script string literal: backslash, double
// quote, tab, CR, LF and NUL escaped with a backslash; every control,
// format, private-use, surrogate or unassigned code point, line and
// paragraph separator, space separator other than U+0020, and
// Grapheme_Extend mark as \u{hex} in lower case; everything else as is.
//
// A NUL followed by an ASCII digit is written \u{0}: "\0" before a digit
// would be read as a legacy octal escape (a syntax error in strict code).
[[nodiscard]] std::string quoted_form(std::string_view text);

}  // namespace weburl
