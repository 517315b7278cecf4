// Standard base64 (RFC 4648 section 4, with padding), the form in which
// the page script sends a byte payload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::detail {

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: only the 64 letters, padding to a multiple of four, "=" only at
// the end, and zero bits after the last letter. None for anything else.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace shell::detail
