// The panel-window label: the first 48 of the input's [A-Za-z0-9_-] bytes
// in order, or "tolva-game" when none is left or no label is given (an
// input whose first byte is 0x00). Cleaning a clean label changes nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "window_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<std::string> label;
  if (size == 0 || data[0] != 0) label = std::string(fuzz::as_text(data, size));

  const std::string cleaned = rix::clean_panel_label(label);
  std::string expected;
  if (label) {
    for (const char c : *label) {
      const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
      if (allowed && expected.size() < rix::kMaxLabelChars) expected += c;
    }
  }
  if (expected.empty()) expected = rix::kDefaultPanelLabel;
  const std::string context = (label ? fuzz::shown(*label) : "none") + " gave " + fuzz::shown(cleaned);
  FUZZ_CHECK_MSG(cleaned == expected, context);
  FUZZ_CHECK_MSG(rix::clean_panel_label(cleaned) == cleaned, context);
  return 0;
}
