// The pure rules of the self-update stream: installer names and kinds,
// the chunk decoder and the progress figure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rix {

inline constexpr std::size_t kMaxInstallerName = 128;

enum class InstallerKind { Exe, Msi, AppImage, Deb };

// The installer file name kept from a page's `filename`: its last path
// component, only [A-Za-z0-9._-], dots stripped at both ends. Empty when
// nothing is left.
[[nodiscard]] std::string clean_installer_name(std::string_view filename);

// The kind by the name's ending, compared in ASCII lower case.
[[nodiscard]] std::optional<InstallerKind> installer_kind(std::string_view name);

// Decodes a chunk: the standard alphabet, blanks (tab, LF, CR, space)
// skipped, "=" ends the input, any other byte is an error. Bits that do
// not make a whole byte at the end are dropped. Appends to `out`, which is
// grown once for the longest possible result.
[[nodiscard]] bool decode_chunk(std::string_view data, std::vector<std::uint8_t>& out);

// The longest result a text of `encoded_size` bytes can decode to.
[[nodiscard]] std::size_t decoded_capacity(std::size_t encoded_size);

// As above, into `out`, which holds at least decoded_capacity(data.size())
// bytes. The number of bytes written, or none for a bad byte.
[[nodiscard]] std::optional<std::size_t> decode_chunk(std::string_view data, std::uint8_t* out);

// Percent of `total` received, rounded half away from zero, at most 100;
// -1 when the total is unknown (0).
[[nodiscard]] std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// {"received":R,"total":T,"percent":P}
[[nodiscard]] std::string update_progress_json(std::uint64_t received, std::uint64_t total);

}  // namespace rix
