// The quoted form and the Unicode helpers beside it. The quoted form is
// read back by a small reader of the escapes it may use: it must be one
// double-quoted literal, hold no raw character that has to be escaped, and
// give back the input (each ill-formed UTF-8 subsequence as U+FFFD). The
// real script engine reads the corpus in the fuzz.quoted_form_node test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/uchar.h>

#include "fuzz_support.hpp"
#include "weburl/unicode.hpp"

namespace {

bool must_escape(std::int32_t cp) {
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != 0x20;
    default:
      return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

// The input as the literal must give it back: valid UTF-8, each maximal
// ill-formed subsequence replaced by U+FFFD.
std::string well_formed(std::string_view text, bool& was_valid) {
  std::string out;
  was_valid = true;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = fuzz::decode_utf8(text, i);
    if (d.code_point < 0) {
      was_valid = false;
      fuzz::append_utf8(out, 0xFFFD);
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not what the quoted form writes
}

// Reads `literal` with the escapes the quoted form uses; checks each step.
std::string read_literal(std::string_view literal, const std::string& context) {
  FUZZ_CHECK_MSG(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"', context);
  const std::string_view body = literal.substr(1, literal.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] == '\\') {
      FUZZ_CHECK_MSG(i + 1 < body.size(), context);
      const char e = body[i + 1];
      i += 2;
      switch (e) {
        case '\\': out += '\\'; continue;
        case '"': out += '"'; continue;
        case 't': out += '\t'; continue;
        case 'r': out += '\r'; continue;
        case 'n': out += '\n'; continue;
        case '0':
          // "\0" before a digit would be a legacy octal escape.
          FUZZ_CHECK_MSG(i >= body.size() || body[i] < '0' || body[i] > '9', context);
          out += '\0';
          continue;
        case 'u': {
          FUZZ_CHECK_MSG(i < body.size() && body[i] == '{', context);
          ++i;
          std::int32_t cp = 0;
          std::size_t digits = 0;
          while (i < body.size() && body[i] != '}') {
            const int v = hex_value(body[i]);
            FUZZ_CHECK_MSG(v >= 0, context);
            FUZZ_CHECK_MSG(!(digits == 0 && v == 0 && i + 1 < body.size() && body[i + 1] != '}'),
                           context + " (leading zero)");
            cp = cp * 16 + v;
            FUZZ_CHECK_MSG(cp <= 0x10FFFF, context);
            ++digits;
            ++i;
          }
          FUZZ_CHECK_MSG(i < body.size() && digits > 0, context);
          ++i;
          // Only what has to be escaped is, NUL before a digit included.
          FUZZ_CHECK_MSG(must_escape(cp), context + " needless \\u{" + std::to_string(cp) + "}");
          FUZZ_CHECK_MSG(cp < 0xD800 || cp > 0xDFFF, context);
          fuzz::append_utf8(out, cp);
          continue;
        }
        default:
          FUZZ_CHECK_MSG(false, context + " unexpected escape");
      }
    }
    const auto d = fuzz::decode_utf8(body, i);
    FUZZ_CHECK_MSG(d.code_point >= 0, context + " ill-formed output");
    FUZZ_CHECK_MSG(d.code_point != '"' && d.code_point != '\\', context + " raw quote");
    FUZZ_CHECK_MSG(!must_escape(d.code_point),
                   context + " raw U+" + std::to_string(d.code_point));
    out.append(body.substr(i, d.length));
    i += d.length;
  }
  return out;
}

void check_trim(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = 0;
  bool found = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = fuzz::decode_utf8(text, i);
    if (d.code_point < 0 || !fuzz::is_white_space(d.code_point)) {
      if (!found) first = i;
      found = true;
      last = i + d.length;
    }
    i += d.length;
  }
  const std::string_view trimmed = weburl::trim_white_space(text);
  const std::string_view expected = found ? text.substr(first, last - first) : std::string_view();
  FUZZ_CHECK_MSG(trimmed == expected, "trim " + fuzz::shown(text) + " gave " + fuzz::shown(trimmed));
  if (!trimmed.empty()) {
    FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  bool valid = false;
  const std::string expected = well_formed(input, valid);
  FUZZ_CHECK_MSG(weburl::is_valid_utf8(input) == valid, "is_valid_utf8 " + fuzz::shown(input));

  const std::string literal = weburl::quoted_form(input);
  const std::string context = "input " + fuzz::shown(input) + " literal " + fuzz::shown(literal);
  FUZZ_CHECK_MSG(read_literal(literal, context) == expected, context);
  // Quoting is a function of the text read back: the U+FFFD replacements
  // quote the same.
  FUZZ_CHECK_MSG(weburl::quoted_form(expected) == literal, context);

  check_trim(input);

  const std::string lower = weburl::to_lower_full(input);
  if (valid) FUZZ_CHECK_MSG(weburl::is_valid_utf8(lower), "to_lower_full " + fuzz::shown(input));
  return 0;
}
