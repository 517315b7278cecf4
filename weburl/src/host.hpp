// Host parsing (URL Standard, section 3.5) and domain to ASCII (3.3).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "weburl/url.hpp"

namespace weburl::detail {

enum class IsOpaque : bool { No, Yes };

// The host parser: appends the serialized host for `input` to `out` and
// returns its kind. `IsOpaque::Yes` is for non-special URLs. On failure
// `out` may hold a partial host; the caller drops the whole URL.
[[nodiscard]] std::expected<HostKind, ParseError> parse_host(std::string_view input, IsOpaque is_opaque,
                                                             std::string& out);

// Domain to ASCII with beStrict false, through UTS #46 ToASCII; appends the
// result to `out`.
[[nodiscard]] std::expected<void, ParseError> domain_to_ascii(std::string_view domain, std::string& out);

// U+0000, tab, LF, CR, space, #, /, :, <, >, ?, @, [, \, ], ^, |.
[[nodiscard]] bool is_forbidden_host_code_point(char c);
// The forbidden host code points, C0 controls, "%" and U+007F DELETE.
[[nodiscard]] bool is_forbidden_domain_code_point(char c);

}  // namespace weburl::detail
