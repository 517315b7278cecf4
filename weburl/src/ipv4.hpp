// IPv4 address parsing and serialization (URL Standard, section 3.5).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "weburl/url.hpp"

namespace weburl::detail {

// The "ends in a number" checker: whether the host parser must treat
// `input` (an ASCII domain) as an IPv4 address.
[[nodiscard]] bool ends_in_a_number(std::string_view input);

// The IPv4 parser: one to four dot-separated decimal, octal ("0" prefix)
// or hexadecimal ("0x" prefix) numbers, the last one filling the
// remaining bytes.
[[nodiscard]] std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input);

// Appends the dotted-decimal form.
void serialize_ipv4(std::uint32_t address, std::string& out);

}  // namespace weburl::detail
