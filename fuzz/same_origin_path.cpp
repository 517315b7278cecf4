// `same_origin_path`: the result always starts with exactly one "/", is
// what follows the first "://" (after trimming) from its first "/", "?" or
// "#" on, less tab, LF, CR and extra leading slashes (or backslashes, which
// a browser reads as slashes), and can never lead to another host:
// neither put after the panel's origin nor read as a reference relative to
// it, as a browser reads a `next` address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/url.hpp"
#include "weburl/unicode.hpp"
#include "weburl/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string path = shared_signin::same_origin_path(text);
  const std::string context = fuzz::shown(text) + " gave " + fuzz::shown(path);

  FUZZ_CHECK_MSG(!path.empty() && path[0] == '/', context);
  FUZZ_CHECK_MSG(path.size() == 1 || (path[1] != '/' && path[1] != '\\'), context);

  // The steps written out: trim, cut after the first "://", take from the
  // first "/", "?" or "#" (with a "/" before "?" or "#") without ASCII tab,
  // LF and CR, then one leading "/" where a run of "/" and "\" began.
  std::string_view kept = weburl::trim_white_space(text);
  if (const auto at = kept.find("://"); at != std::string_view::npos) kept.remove_prefix(at + 3);
  std::string expected = "/";
  if (const auto start = kept.find_first_of("/?#"); start != std::string_view::npos) {
    expected = kept[start] == '/' ? "" : "/";
    for (const char c : kept.substr(start)) {
      if (c != '\t' && c != '\n' && c != '\r') expected += c;
    }
    const auto first_kept = expected.find_first_not_of("/\\");
    expected.erase(0, (first_kept == std::string::npos ? expected.size() : first_kept) - 1);
    expected[0] = '/';
  }
  FUZZ_CHECK_MSG(path == expected, context + " expected " + fuzz::shown(expected));

  const std::string_view origin = shared_signin::panel_origin();
  const auto base = weburl::parse(origin);
  FUZZ_CHECK(base.has_value());

  const auto joined = weburl::parse(std::string(origin) + path);
  FUZZ_CHECK_MSG(joined.has_value(), context);
  FUZZ_CHECK_MSG(joined->origin() == base->origin(), context + " joined " + fuzz::shown(joined->href()));

  const auto relative = weburl::parse(path, &*base);
  FUZZ_CHECK_MSG(relative.has_value(), context);
  FUZZ_CHECK_MSG(relative->origin() == base->origin(),
                 context + " relative " + fuzz::shown(relative->href()));

  // Applying it again keeps a path as it is, unless the path itself holds
  // "://" (in its query, say), where the second pass cuts again.
  if (path.find("://") == std::string::npos && weburl::trim_white_space(path) == path) {
    FUZZ_CHECK_MSG(shared_signin::same_origin_path(path) == path, context);
  }
  return 0;
}
