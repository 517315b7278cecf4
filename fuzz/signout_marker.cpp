// The sign-out marker reader. `parse_signed_out_at` against the rules
// written out (valid UTF-8; Unicode white space trimmed; one optional sign,
// one or more ASCII digits, within the signed 64-bit range; 0 otherwise);
// `read_signed_out_at` of a marker file holding the input gives the same;
// and every stamp the writer can write (decimal, "\n") reads back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "shared_signin/dir.hpp"

namespace {

std::int64_t reference_value(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = fuzz::decode_utf8(text, i);
    if (d.code_point < 0) return 0;
    if (!fuzz::is_white_space(d.code_point)) {
      if (first == text.size()) first = i;
      last = i + d.length;
    }
    i += d.length;
  }
  if (first == text.size()) return 0;
  std::string_view number = text.substr(first, last - first);
  bool negative = false;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty()) return 0;
  __int128 value = 0;
  const __int128 limit = negative ? -static_cast<__int128>(std::numeric_limits<std::int64_t>::min())
                                  : std::numeric_limits<std::int64_t>::max();
  for (const char c : number) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > limit) return 0;
  }
  return static_cast<std::int64_t>(negative ? -value : value);
}

// A fresh sign-in directory for one read, gone again afterwards, so that
// no run leaves anything behind however it ends.
class MarkerDir {
 public:
  MarkerDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-marker-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  MarkerDir(const MarkerDir&) = delete;
  MarkerDir& operator=(const MarkerDir&) = delete;
  ~MarkerDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::int64_t value = shared_signin::parse_signed_out_at(text);
  FUZZ_CHECK_MSG(value == reference_value(text),
                 fuzz::shown(text) + " gave " + std::to_string(value) + " expected " +
                     std::to_string(reference_value(text)));

  {
    const MarkerDir dir;
    {
      std::ofstream file(dir.path() / shared_signin::kMarkerFileName, std::ios::binary | std::ios::trunc);
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    FUZZ_CHECK_MSG(shared_signin::read_signed_out_at(dir.path()) == value, fuzz::shown(text));
  }

  // The first eight bytes as a stamp, and the next one from it.
  if (size >= 8) {
    std::int64_t stamp = 0;
    std::memcpy(&stamp, data, sizeof stamp);
    FUZZ_CHECK(shared_signin::parse_signed_out_at(std::to_string(stamp) + "\n") == stamp);
    const std::int64_t next = shared_signin::next_signed_out_at(stamp, 0);
    FUZZ_CHECK(next >= stamp);
    FUZZ_CHECK(next > stamp || stamp == std::numeric_limits<std::int64_t>::max());
  }
  return 0;
}
