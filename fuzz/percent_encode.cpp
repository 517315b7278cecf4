// `percent_encode` and the hand-off address built with it. The encoding
// holds only unreserved bytes and "%" with two upper-case hex digits,
// decodes back to the input byte for byte, and leaves an unreserved text
// as it is. In the hand-off address the URL parser keeps both encoded
// values exactly, so the ticket and the path cannot add a parameter, end
// the query or change the host. The input is ticket and path, split at the
// first 0x00 byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/url.hpp"
#include "weburl/url.hpp"

namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void check_encoding(std::string_view text) {
  const std::string encoded = shared_signin::percent_encode(text);
  const std::string context = fuzz::shown(text) + " gave " + fuzz::shown(encoded);
  std::string decoded;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < encoded.size();) {
    if (encoded[i] == '%') {
      FUZZ_CHECK_MSG(i + 2 < encoded.size(), context);
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      FUZZ_CHECK_MSG(high >= 0 && low >= 0, context);
      const char byte = static_cast<char>(high * 16 + low);
      // An unreserved byte is never encoded.
      FUZZ_CHECK_MSG(!unreserved(byte), context);
      decoded += byte;
      i += 3;
    } else {
      FUZZ_CHECK_MSG(unreserved(encoded[i]), context);
      decoded += encoded[i];
      ++plain;
      ++i;
    }
  }
  FUZZ_CHECK_MSG(decoded == text, context);
  FUZZ_CHECK_MSG(encoded.size() == plain + 3 * (text.size() - plain), context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split(fuzz::as_text(data, size), '\0', 2);
  const std::string_view ticket = parts[0];
  const std::string_view path = parts.size() > 1 ? parts[1] : std::string_view();
  check_encoding(ticket);
  check_encoding(path);

  const std::string_view origin = shared_signin::panel_origin();
  const std::string address = shared_signin::session_url(ticket, path, origin);
  const auto url = weburl::parse(address);
  const auto base = weburl::parse(origin);
  FUZZ_CHECK(base.has_value());
  FUZZ_CHECK_MSG(url.has_value(), fuzz::shown(address));
  FUZZ_CHECK_MSG(url->origin() == base->origin(), fuzz::shown(address));
  FUZZ_CHECK_MSG(url->pathname() == "/api/sso/session", fuzz::shown(address));
  FUZZ_CHECK_MSG(url->query() == "ticket=" + shared_signin::percent_encode(ticket) +
                                     "&next=" + shared_signin::percent_encode(path),
                 fuzz::shown(address));
  FUZZ_CHECK_MSG(!url->has_fragment(), fuzz::shown(address));
  return 0;
}
