// Writes a strict-mode script that checks, in a real JavaScript engine, that
// every quoted form evaluates to exactly the code points of its input. The
// test runs it with node; a literal that is not valid script (such as a
// legacy octal escape) fails the whole script at parse time.
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "weburl/unicode.hpp"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kSamples[] = {
    ""sv,
    "https://app.tolva.ir/app/rix?a=1&b='2'#x"sv,
    "وکالا"sv,
    "تولوا"sv,
    "می\u200Cخواهم"sv,
    "a\\b\"c'd`e${f}"sv,
    "\t\r\n"sv,
    "a\0b"sv,
    "\0" "1\0" "7\0" "8\0"sv,
    "\x01\x1F\x7F\u0085\v\f\b"sv,
    "\uFEFF\u200E\u202E\u200D"sv,
    "\uE000\U000F0000\U0010FFFD"sv,
    "\u0378\uFFFF\U0010FFFF"sv,
    "a\u2028b\u2029c"sv,
    "a b\u00A0c\u3000\u2009"sv,
    "\u0301e\u0301\u064B"sv,
    "é€😀\uFFFD"sv,
    "</script><!--"sv,
};

void print_code_points(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t i = 0;
    bool first = true;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        std::printf("%s%d", first ? "" : ",", static_cast<int>(c));
        first = false;
    }
}

}  // namespace

int main() {
    std::printf("\"use strict\";\nconst cases = [\n");
    for (std::string_view sample : kSamples) {
        const std::string quoted = weburl::quoted_form(sample);
        std::printf("  [%s, [", quoted.c_str());
        print_code_points(sample);
        std::printf("]],\n");
    }
    std::printf(
        "];\n"
        "let failed = 0;\n"
        "for (const [value, expected] of cases) {\n"
        "  const got = Array.from(value, (c) => c.codePointAt(0));\n"
        "  if (JSON.stringify(got) !== JSON.stringify(expected)) {\n"
        "    console.error('mismatch', JSON.stringify(value), got, expected);\n"
        "    failed++;\n"
        "  }\n"
        "}\n"
        "console.log(`${cases.length - failed} of ${cases.length} quoted forms read back`);\n"
        "process.exit(failed === 0 ? 0 : 1);\n");
    return 0;
}
