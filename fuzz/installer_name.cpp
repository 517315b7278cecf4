// The installer file name kept from a page's `filename`: only
// [A-Za-z0-9._-], no dot at either end, taken in order from the last path
// component (after the last "/" or "\"), and cleaning it again changes
// nothing. Its kind never crashes and agrees with an ASCII lower-case
// comparison of the ending.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "update_rules.hpp"

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Whether `part` is made of bytes of `whole` in order.
bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t k = 0;
  for (const char c : whole) {
    if (k < part.size() && part[k] == c) ++k;
  }
  return k == part.size();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view filename = fuzz::as_text(data, size);
  const std::string name = rix::clean_installer_name(filename);
  const std::string context = fuzz::shown(filename) + " gave " + fuzz::shown(name);

  FUZZ_CHECK_MSG(std::all_of(name.begin(), name.end(), is_name_char), context);
  FUZZ_CHECK_MSG(name.empty() || (name.front() != '.' && name.back() != '.'), context);
  std::string_view last = filename;
  if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) {
    last.remove_prefix(slash + 1);
  }
  FUZZ_CHECK_MSG(is_subsequence(name, last), context);
  // Exactly what the last component keeps, less the dots at both ends.
  std::string kept;
  for (const char c : last) {
    if (is_name_char(c)) kept += c;
  }
  const auto first = kept.find_first_not_of('.');
  const std::string expected =
      first == std::string::npos ? std::string() : kept.substr(first, kept.find_last_not_of('.') - first + 1);
  FUZZ_CHECK_MSG(name == expected, context);
  FUZZ_CHECK_MSG(rix::clean_installer_name(name) == name, context);

  const auto kind = rix::installer_kind(name);
  const std::string l = lower(name);
  const auto ends = [&](std::string_view suffix) { return std::string_view(l).ends_with(suffix); };
  if (ends(".exe")) {
    FUZZ_CHECK_MSG(kind == rix::InstallerKind::Exe, context);
  } else if (ends(".msi")) {
    FUZZ_CHECK_MSG(kind == rix::InstallerKind::Msi, context);
  } else if (ends(".appimage")) {
    FUZZ_CHECK_MSG(kind == rix::InstallerKind::AppImage, context);
  } else if (ends(".deb")) {
    FUZZ_CHECK_MSG(kind == rix::InstallerKind::Deb, context);
  } else {
    FUZZ_CHECK_MSG(!kind.has_value(), context);
  }
  (void)rix::installer_kind(filename);
  return 0;
}
