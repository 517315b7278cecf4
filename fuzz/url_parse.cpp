// The URL parser: every URL it gives serializes to text that parses back to
// the same URL, its components put together give the serialization again,
// and the serialization is printable ASCII. The input is parsed on its own
// and, when it holds a U+001F byte, the text after it relative to the text
// before it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "weburl/url.hpp"

namespace {

// The serialization rebuilt from the getters (URL Standard, "URL
// serializer").
std::string rebuilt(const weburl::Url& url) {
  std::string out(url.scheme());
  out += ':';
  if (url.has_host()) {
    out += "//";
    if (!url.username().empty() || !url.password().empty()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += url.hostname();
    if (!url.port().empty()) {
      out += ':';
      out += url.port();
    }
  } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
    out += "/.";
  }
  out += url.pathname();
  if (url.has_query()) {
    out += '?';
    out += url.query();
  }
  if (url.has_fragment()) {
    out += '#';
    out += url.fragment();
  }
  return out;
}

void check_url(const weburl::Url& url, std::string_view input) {
  const std::string_view href = url.href();
  const std::string context = "input " + fuzz::shown(input) + " href " + fuzz::shown(href);

  for (const char ch : href) {
    const auto c = static_cast<unsigned char>(ch);
    FUZZ_CHECK_MSG(c >= 0x20 && c < 0x7f, context);
  }
  FUZZ_CHECK_MSG(rebuilt(url) == href, context + " rebuilt " + fuzz::shown(rebuilt(url)));

  // Getters that the standard defines from the others.
  FUZZ_CHECK_MSG(url.protocol() == std::string(url.scheme()) + ":", context);
  FUZZ_CHECK_MSG(url.search() == (url.query().empty() ? "" : "?" + std::string(url.query())),
                 context);
  FUZZ_CHECK_MSG(url.hash() == (url.fragment().empty() ? "" : "#" + std::string(url.fragment())),
                 context);
  FUZZ_CHECK_MSG(url.port().empty() == !url.port_number().has_value(), context);
  if (url.port_number()) {
    FUZZ_CHECK_MSG(url.port() == std::to_string(*url.port_number()), context);
  }
  FUZZ_CHECK_MSG(url.has_host() == (url.host_kind() != weburl::HostKind::None), context);
  if (url.is_special()) {
    FUZZ_CHECK_MSG(url.has_host(), context);
    FUZZ_CHECK_MSG(!url.has_opaque_path(), context);
    FUZZ_CHECK_MSG(url.pathname().starts_with('/'), context);
    if (url.scheme() != "file") FUZZ_CHECK_MSG(!url.hostname().empty(), context);
  }
  for (const char c : url.scheme()) {
    FUZZ_CHECK_MSG(!(c >= 'A' && c <= 'Z'), context);
  }
  (void)url.origin();

  // Parse, serialize, parse again: the same URL, component by component.
  const auto again = weburl::parse(href);
  FUZZ_CHECK_MSG(again.has_value(), context);
  FUZZ_CHECK_MSG(again->href() == href, context + " again " + fuzz::shown(again->href()));
  FUZZ_CHECK_MSG(again->scheme() == url.scheme() && again->username() == url.username() &&
                     again->password() == url.password() && again->hostname() == url.hostname() &&
                     again->host_kind() == url.host_kind() && again->port() == url.port() &&
                     again->pathname() == url.pathname() && again->query() == url.query() &&
                     again->has_query() == url.has_query() &&
                     again->fragment() == url.fragment() &&
                     again->has_fragment() == url.has_fragment() &&
                     again->has_opaque_path() == url.has_opaque_path() &&
                     again->origin() == url.origin(),
                 context);

  // A URL is its own base for its serialization and for an empty input
  // (which drops only the fragment; an opaque path takes no relative input
  // but a fragment).
  const auto self = weburl::parse(href, &url);
  FUZZ_CHECK_MSG(self.has_value() && self->href() == href, context);
  const auto empty = weburl::parse("", &url);
  if (url.has_opaque_path()) {
    FUZZ_CHECK_MSG(!empty.has_value(), context);
    return;
  }
  FUZZ_CHECK_MSG(empty.has_value(), context);
  std::string without_fragment(href.substr(0, href.size() - url.fragment().size() -
                                                  (url.has_fragment() ? 1 : 0)));
  FUZZ_CHECK_MSG(empty->href() == without_fragment,
                 context + " empty-relative " + fuzz::shown(empty->href()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  if (const auto url = weburl::parse(input)) check_url(*url, input);

  const auto parts = fuzz::split(input, '\x1f', 2);
  if (parts.size() == 2) {
    const auto base = weburl::parse(parts[0]);
    if (base) {
      const auto relative = weburl::parse(parts[1], &*base);
      if (relative) check_url(*relative, parts[1]);
      // The overload that takes the base as text agrees.
      const auto by_text = weburl::parse(parts[1], parts[0]);
      FUZZ_CHECK(by_text.has_value() == relative.has_value());
      if (relative) FUZZ_CHECK(by_text->href() == relative->href());
    } else {
      FUZZ_CHECK(!weburl::parse(parts[1], parts[0]).has_value());
    }
  }
  return 0;
}
