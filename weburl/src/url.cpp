// Accessors of the parsed record. Every one of them is a view into href_.
#include "weburl/url.hpp"

namespace weburl {

std::string_view to_string(ParseError error) {
    switch (error) {
    case ParseError::Failure:
        return "not a valid URL";
    }
    return "unknown URL error";
}

// The returned view, like the others here, is usable only while this Url lives and href_ keeps its
// text.
std::string_view Url::href() const { return href_; }

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

// Builds its own string, so the result outlives the Url.
std::string Url::protocol() const {
    std::string result(scheme());
    result.push_back(':');
    return result;
}

std::string_view Url::username() const {
    // Without a host there is no "//" to skip: for "mailto:x" the start would be 6 + 3 = 9, past
    // the 8 characters, and substr would throw.
    if (host_kind_ == HostKind::None) return {};
    const std::uint32_t start = scheme_end_ + 3;  // past "://"
    return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
    if (username_end_ >= host_start_ || href_[username_end_] != ':') return {};
    // Between the ':' and the '@' that ends the credentials.
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

// Runs to port_end_, so it keeps ":81" where hostname() stops before the colon.
std::string_view Url::host() const { return std::string_view(href_).substr(host_start_, port_end_ - host_start_); }

std::string_view Url::hostname() const {
    return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

bool Url::has_host() const { return host_kind_ != HostKind::None; }

HostKind Url::host_kind() const { return host_kind_; }

std::string_view Url::port() const {
    // Equal offsets mean no port text; without this return the length would drop below zero and
    // become huge as a size.
    if (port_end_ == host_end_) return {};
    return std::string_view(href_).substr(host_end_ + 1, port_end_ - host_end_ - 1);
}

std::optional<std::uint16_t> Url::port_number() const { return port_; }

std::string_view Url::pathname() const {
    return std::string_view(href_).substr(path_start_, path_end_ - path_start_);
}

std::string_view Url::query() const {
    if (query_end_ == path_end_) return {};
    return std::string_view(href_).substr(path_end_ + 1, query_end_ - path_end_ - 1);
}

// Tells "/a?" from "/a": query() is empty for both, but the "?" alone moves query_end_ past
// path_end_.
bool Url::has_query() const { return query_end_ > path_end_; }

std::string_view Url::search() const {
    // "?" alone (an empty query) reads as no search at all.
    if (query_end_ - path_end_ <= 1) return {};
    return std::string_view(href_).substr(path_end_, query_end_ - path_end_);
}

std::string_view Url::fragment() const {
    // With no "#", query_end_ + 1 would lie past the end and substr would throw.
    if (href_.size() == query_end_) return {};
    return std::string_view(href_).substr(query_end_ + 1);
}

bool Url::has_fragment() const { return href_.size() > query_end_; }

std::string_view Url::hash() const {
    if (href_.size() - query_end_ <= 1) return {};
    return std::string_view(href_).substr(query_end_);
}

bool Url::is_special() const { return special_; }

bool Url::has_opaque_path() const { return opaque_path_; }

}  // namespace weburl
