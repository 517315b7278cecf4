// The per-process key that every bridge message must carry. Only the top
// frame's injected script knows it, so messages posted by other frames
// (which reach the same handler) are told apart and refused.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell::detail {

inline constexpr std::size_t kBridgeKeyBytes = 32;

// 32 bytes from the kernel's random source, as 64 lower-case hex digits.
// Fails with the system's error text when no random bytes can be had.
[[nodiscard]] std::expected<std::string, std::string> draw_bridge_key();

[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// Compares in time that depends only on the lengths, so that a page cannot
// find the key byte by byte by timing refusals.
[[nodiscard]] bool key_matches(std::string_view expected, std::string_view given);

}  // namespace shell::detail
