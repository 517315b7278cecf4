// The update chunk decoder against a decoder written out from the rules:
// the standard base64 alphabet, tab, LF, CR and space skipped, "=" ends the
// input, any other byte refuses the whole chunk, trailing bits that do not
// make a byte dropped. The first input byte (mod 8) is how many bytes the
// output vector already holds: they must be kept, and on a refusal the
// vector must be exactly as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "update_rules.hpp"

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view data) {
  std::vector<int> values;
  for (const char c : data) {
    if (c == '=') break;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    values.push_back(v);
  }
  std::vector<std::uint8_t> out;
  // Every group of four sextets is three bytes; two or three left over
  // give one or two; a single one gives nothing.
  std::size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    const unsigned n = (values[i] << 18) | (values[i + 1] << 12) | (values[i + 2] << 6) | values[i + 3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  const std::size_t rest = values.size() - i;
  if (rest >= 2) out.push_back(static_cast<std::uint8_t>((values[i] << 2) | (values[i + 1] >> 4)));
  if (rest == 3) out.push_back(static_cast<std::uint8_t>(((values[i + 1] & 0xF) << 4) | (values[i + 2] >> 2)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t before = data[0] % 8;
  const std::string_view chunk = fuzz::as_text(data + 1, size - 1);

  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < before; ++i) out.push_back(static_cast<std::uint8_t>(0xA0 + i));
  const std::vector<std::uint8_t> earlier = out;

  const bool ok = rix::decode_chunk(chunk, out);
  const auto expected = reference_decode(chunk);
  FUZZ_CHECK_MSG(ok == expected.has_value(), "chunk " + fuzz::shown(chunk));
  FUZZ_CHECK(out.size() >= before);
  FUZZ_CHECK(std::vector<std::uint8_t>(out.begin(), out.begin() + before) == earlier);
  if (!ok) {
    FUZZ_CHECK_MSG(out == earlier, "chunk " + fuzz::shown(chunk));
    return 0;
  }
  FUZZ_CHECK_MSG(std::vector<std::uint8_t>(out.begin() + before, out.end()) == *expected,
                 "chunk " + fuzz::shown(chunk));
  return 0;
}
