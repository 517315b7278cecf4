#include "shared_signin/url.hpp"

#include <weburl/unicode.hpp>

namespace shared_signin {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string same_origin_path(std::string_view text) {
  std::string_view kept = weburl::trim_white_space(text);
  // Whatever comes before the first "://" is a scheme (or an attempt to
  // pass for one); the host follows it.
  if (const auto scheme_end = kept.find("://"); scheme_end != std::string_view::npos) {
    kept.remove_prefix(scheme_end + 3);
  }
  const auto start = kept.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string path;
  if (kept[start] != '/') path = "/";
  // Browsers drop ASCII tab, LF and CR from an address before they read it,
  // so they must not hide a second slash from the check below.
  for (const char c : kept.substr(start)) {
    if (c != '\t' && c != '\n' && c != '\r') path += c;
  }
  // "//name" after the origin would name another host; for https a browser
  // reads "\" as "/", so "/\name" would too.
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  std::size_t drop = 0;
  while (path.size() - drop >= 2 && is_slash(path[drop]) && is_slash(path[drop + 1])) {
    ++drop;
  }
  path.erase(0, drop);
  path[0] = '/';
  return path;
}

std::string session_url(std::string_view ticket, std::string_view path, std::string_view origin) {
  std::string url(origin);
  url += "/api/sso/session?ticket=";
  url += percent_encode(ticket);
  url += "&next=";
  url += percent_encode(path);
  return url;
}

}  // namespace shared_signin
