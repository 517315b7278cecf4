// The ticket hand-off address and the rules for the texts it carries.
#pragma once

#include <string>
#include <string_view>

#include "shared_signin/net.hpp"

namespace shared_signin {

// Every UTF-8 byte except A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
[[nodiscard]] std::string percent_encode(std::string_view text);

// The path, query and fragment of `text` (usually an absolute address) as a
// path beginning with exactly one "/": whatever precedes the first "://"
// and the host after it are dropped, so the result can never name another
// host when it is put after the origin.
[[nodiscard]] std::string same_origin_path(std::string_view text);

// The hand-off page that signs a page in with `ticket` and then leads it on
// to `path`: origin + "/api/sso/session?ticket=" + encoded ticket +
// "&next=" + encoded path.
[[nodiscard]] std::string session_url(std::string_view ticket, std::string_view path,
                                      std::string_view origin = panel_origin());

}  // namespace shared_signin
