// IPv6 address parsing and serialization (URL Standard, section 3.5).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "weburl/url.hpp"

namespace weburl::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv6 parser, on the text between "[" and "]".
[[nodiscard]] std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input);

// Appends the IPv6 serializer's output (without brackets): lower-case hex
// pieces with the first longest run of two or more zero pieces as "::".
void serialize_ipv6(const Ipv6Address& address, std::string& out);

}  // namespace weburl::detail
