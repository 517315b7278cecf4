// A URL as the WHATWG URL Standard parses and serializes it.
//
// The parsed record keeps its serialization (href) as one string and the
// components as views into it, so accessors never allocate and a URL can
// be matched against patterns without copying.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace weburl {

enum class ParseError {
    // The input is not a valid URL (the Standard's "failure").
    Failure,
};

[[nodiscard]] std::string_view to_string(ParseError);

enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
public:
    // The whole serialization ("https://a.b/c?d#e").
    [[nodiscard]] std::string_view href() const;
    // The serialized origin: "scheme://host[:port]" for http(s), ws(s), ftp
    // and blob URLs that wrap one of those; "null" for every opaque origin.
    [[nodiscard]] std::string origin() const;
    // The scheme without ":" (always lower case).
    [[nodiscard]] std::string_view scheme() const;
    // The scheme followed by ":" (the Standard's protocol getter).
    [[nodiscard]] std::string protocol() const;
    [[nodiscard]] std::string_view username() const;
    [[nodiscard]] std::string_view password() const;
    // Serialized host and, when present, ":" and the port ("host" getter).
    [[nodiscard]] std::string_view host() const;
    // Serialized host alone; empty when there is none ("hostname" getter).
    [[nodiscard]] std::string_view hostname() const;
    [[nodiscard]] bool has_host() const;
    [[nodiscard]] HostKind host_kind() const;
    // The port digits as serialized; empty when the port is null
    // (a default port is never serialized).
    [[nodiscard]] std::string_view port() const;
    [[nodiscard]] std::optional<std::uint16_t> port_number() const;
    // The serialized path ("pathname" getter).
    [[nodiscard]] std::string_view pathname() const;
    // The query without "?"; empty for both a null and an empty query.
    [[nodiscard]] std::string_view query() const;
    [[nodiscard]] bool has_query() const;
    // "?" and the query, or empty when the query is null or empty
    // ("search" getter).
    [[nodiscard]] std::string_view search() const;
    // The fragment without "#".
    [[nodiscard]] std::string_view fragment() const;
    [[nodiscard]] bool has_fragment() const;
    // "#" and the fragment, or empty when null or empty ("hash" getter).
    [[nodiscard]] std::string_view hash() const;
    [[nodiscard]] bool is_special() const;
    [[nodiscard]] bool has_opaque_path() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

private:
    friend class UrlBuilder;
    Url() = default;

    // href_ is "scheme:" ["//" [username [":" password] "@"] host [":" port]]
    // ["/."] path ["?" query] ["#" fragment]; the offsets below cut it up.
    // Without a host, username_end_ .. port_end_ all equal scheme_end_ + 1.
    std::string href_;
    std::uint32_t scheme_end_ = 0;    // index of ':'
    std::uint32_t username_end_ = 0;  // ':' before the password, '@', or host_start_
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t port_end_ = 0;      // end of ":port" (== host_end_ when null)
    std::uint32_t path_start_ = 0;    // after the "/." that guards a path starting "//"
    std::uint32_t path_end_ = 0;
    std::uint32_t query_end_ = 0;     // end of "?query" (== path_end_ when null)
    std::optional<std::uint16_t> port_;
    HostKind host_kind_ = HostKind::None;
    bool special_ = false;
    bool opaque_path_ = false;
};

// The basic URL parser with no state override: parses `input`, relative
// to `base` when one is given.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input,
                                                   const Url* base = nullptr);
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

}  // namespace weburl
