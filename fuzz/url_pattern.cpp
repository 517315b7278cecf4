// URL patterns and label globs. The first line of the input is a pattern,
// every further line a URL (or, for the glob, a label). Compiling never
// crashes; a compiled pattern matches a URL exactly when each of its
// component strings, read as literal text and "*" wildcards, matches that
// component of the URL by a plain backtracking matcher; a pattern made of a
// URL's own serialization (no "*" in it) matches that URL, but for the one
// case where the Standard says otherwise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "weburl/glob.hpp"
#include "weburl/pattern.hpp"
#include "weburl/url.hpp"

namespace {

using weburl::UrlPatternComponent;

// One unit of a wildcard pattern: a literal byte, or -1 for "*".
using Tokens = std::vector<int>;

// The classic two-pointer wildcard matcher: on a mismatch, go back to the
// last "*" and let it take one more byte.
bool wildcard_match(const Tokens& pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = SIZE_MAX;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] != -1 &&
        pattern[p] == static_cast<unsigned char>(text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == -1) {
      star = p++;
      star_t = t;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == -1) ++p;
  return p == pattern.size();
}

// A component string as the pattern's getter writes it: "\" escapes the
// next character, an unescaped "*" is a wildcard.
Tokens component_tokens(std::string_view text) {
  Tokens tokens;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      tokens.push_back(static_cast<unsigned char>(text[++i]));
    } else if (text[i] == '*') {
      tokens.push_back(-1);
    } else {
      tokens.push_back(static_cast<unsigned char>(text[i]));
    }
  }
  return tokens;
}

Tokens glob_tokens(std::string_view text) {
  Tokens tokens;
  for (const char c : text) tokens.push_back(c == '*' ? -1 : static_cast<unsigned char>(c));
  return tokens;
}

constexpr UrlPatternComponent kComponents[] = {
    UrlPatternComponent::Protocol, UrlPatternComponent::Username, UrlPatternComponent::Password,
    UrlPatternComponent::Hostname, UrlPatternComponent::Port,     UrlPatternComponent::Pathname,
    UrlPatternComponent::Search,   UrlPatternComponent::Hash,
};

std::string_view value_of(const weburl::Url& url, UrlPatternComponent which) {
  switch (which) {
    case UrlPatternComponent::Protocol: return url.scheme();
    case UrlPatternComponent::Username: return url.username();
    case UrlPatternComponent::Password: return url.password();
    case UrlPatternComponent::Hostname: return url.hostname();
    case UrlPatternComponent::Port: return url.port();
    case UrlPatternComponent::Pathname: return url.pathname();
    case UrlPatternComponent::Search: return url.query();
    case UrlPatternComponent::Hash: return url.fragment();
  }
  return {};
}

bool reference_matches(const std::vector<Tokens>& components, const weburl::Url& url) {
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!wildcard_match(components[i], value_of(url, kComponents[i]))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  // Each extra line costs a match per component: keep runs quick.
  const auto lines = fuzz::split(input, '\n', 9);
  const std::string_view pattern_text = lines[0];

  const weburl::Glob glob = weburl::Glob::compile(pattern_text);
  FUZZ_CHECK(glob.text() == pattern_text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    FUZZ_CHECK_MSG(glob.matches(lines[i]) == wildcard_match(glob_tokens(pattern_text), lines[i]),
                   "glob " + fuzz::shown(pattern_text) + " label " + fuzz::shown(lines[i]));
  }

  const auto pattern = weburl::UrlPattern::compile(pattern_text);
  if (!pattern) {
    FUZZ_CHECK(!pattern.error().empty());
  } else {
    FUZZ_CHECK(pattern->text() == pattern_text);
    std::vector<Tokens> components;
    for (const auto which : kComponents) components.push_back(component_tokens(pattern->component(which)));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const auto url = weburl::parse(lines[i]);
      if (!url) continue;
      FUZZ_CHECK_MSG(pattern->matches(*url) == reference_matches(components, *url),
                     "pattern " + fuzz::shown(pattern_text) + " url " + fuzz::shown(url->href()));
    }
  }

  // A URL's serialization as a pattern: literal text only, so it must
  // match the URL it came from.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto url = weburl::parse(lines[i]);
    if (!url || url->href().find('*') != std::string_view::npos) continue;
    // A path that starts with "//" without a host serializes behind a "/."
    // guard. A pattern with a scheme that is not special reads its path
    // as opaque text, guard included (URL Pattern Standard, "canonicalize
    // an opaque pathname"), while the URL's pathname has no guard: by the
    // Standard, such a URL does not match its own serialization.
    if (!url->has_host() && url->pathname().starts_with("//")) continue;
    const auto own = weburl::UrlPattern::compile(url->href());
    if (!own) continue;
    FUZZ_CHECK_MSG(own->matches(*url), "url " + fuzz::shown(url->href()));
  }
  return 0;
}
