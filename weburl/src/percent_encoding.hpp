// Percent-encode sets and percent-decoding (URL Standard, section 1.3).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl::detail {

// Each set is one bit, so one table answers every set.
enum class EncodeSet : std::uint8_t {
    C0Control = 1U << 0,
    Fragment = 1U << 1,
    Query = 1U << 2,
    SpecialQuery = 1U << 3,
    Path = 1U << 4,
    Userinfo = 1U << 5,
    Component = 1U << 6,
};

// One bit per set for every byte value (percent_encoding.cpp).
extern const std::array<std::uint8_t, 256> kEncodeTable;

[[nodiscard]] inline bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (kEncodeTable[byte] & static_cast<std::uint8_t>(set)) != 0;
}

// Appends `byte` as "%XX" (upper-case hex digits).
void append_percent_encoded_byte(std::string& out, unsigned char byte);

// Appends `bytes` (UTF-8), percent-encoding every byte in `set`. Every
// non-ASCII byte is in every set, so encoding byte by byte is the same as
// encoding each code point's UTF-8 form.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Appends one byte, encoded when it is in `set`.
inline void append_percent_encoded(std::string& out, char c, EncodeSet set) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
        append_percent_encoded_byte(out, byte);
    } else {
        out.push_back(c);
    }
}

// Percent-decodes `input` into bytes; a "%" not followed by two hex digits
// stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

[[nodiscard]] constexpr bool is_ascii_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

[[nodiscard]] constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace weburl::detail
