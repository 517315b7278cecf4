#include "weburl/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace weburl {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Decodes the code point at `i` and moves `i` past it. An ill-formed
// sequence gives a negative value and `i` moves past its maximal subpart,
// so every byte is visited once and the caller can copy the raw bytes.
// U8_NEXT takes any index type; std::size_t keeps it safe for long texts.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool needs_code_point_escape(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return c != U' ';
        default:
            return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

void append_code_point_escape(std::string& out, UChar32 c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    char digits[8];
    int n = 0;
    auto value = static_cast<std::uint32_t>(c);
    do {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out += digits[--n];
    out += '}';
}

void append_utf8(std::string& out, UChar32 c) {
    // Only ever called with scalar values, which always fit the buffer.
    char buffer[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, length);
}

bool is_ascii_digit_at(std::string_view text, std::size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (next_code_point(text, i) < 0) return false;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        if (!is_white_space(next_code_point(text, i))) {
            begin = at;
            break;
        }
        begin = i;
    }
    // Walking forward from the first kept code point finds the end without
    // having to decode UTF-8 backwards through possibly ill-formed bytes.
    std::size_t end = begin;
    i = begin;
    while (i < text.size()) {
        if (!is_white_space(next_code_point(text, i))) end = i;
    }
    return text.substr(begin, end - begin);
}

std::string to_lower_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    // ICU measures texts in int32_t; a longer text goes in pieces cut at
    // code point boundaries (no real caller comes near that size).
    constexpr std::size_t kMaxPiece = std::numeric_limits<std::int32_t>::max() / 2;
    while (!text.empty()) {
        std::size_t piece = text.size();
        if (piece > kMaxPiece) {
            piece = kMaxPiece;
            while (piece > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[piece]))) --piece;
        }
        UErrorCode status = U_ZERO_ERROR;
        // Root locale (""): no Turkic or Lithuanian tailoring. ICU copies
        // ill-formed sequences through unchanged.
        icu::CaseMap::utf8ToLower("", 0,
                                  icu::StringPiece(text.data(), static_cast<std::int32_t>(piece)),
                                  sink, nullptr, status);
        if (U_FAILURE(status)) {
            // Only an allocation failure gets here; keep the piece as it is
            // rather than dropping text.
            out.append(text.substr(0, piece));
        }
        text.remove_prefix(piece);
    }
    return out;
}

std::string quoted_form(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        UChar32 c = next_code_point(text, i);
        const bool ill_formed = c < 0;
        if (ill_formed) c = kReplacement;
        switch (c) {
            case U'\\': out += "\\\\"; continue;
            case U'"': out += "\\\""; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case 0:
                if (is_ascii_digit_at(text, i)) {
                    append_code_point_escape(out, 0);
                } else {
                    out += "\\0";
                }
                continue;
            default: break;
        }
        if (needs_code_point_escape(c)) {
            append_code_point_escape(out, c);
        } else if (ill_formed) {
            append_utf8(out, c);
        } else {
            out.append(text.substr(at, i - at));
        }
    }
    out += '"';
    return out;
}

}  // namespace weburl
