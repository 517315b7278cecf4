// Origins (HTML Standard, "origin"; URL Standard, section 4.7).
#include <array>

#include "weburl/url.hpp"

namespace weburl {
namespace {

bool has_tuple_origin(std::string_view scheme) {
    static constexpr std::array<std::string_view, 5> kSchemes = {"ftp", "http", "https", "ws", "wss"};
    for (auto s : kSchemes) {
        if (s == scheme) return true;
    }
    return false;
}

std::string serialize_tuple_origin(const Url& url) {
    // scheme "://" host [":" port]; a default port is already null.
    std::string result;
    result.reserve(url.scheme().size() + 3 + url.host().size());
    result.append(url.scheme()).append("://").append(url.host());
    return result;
}

}  // namespace

std::string Url::origin() const {
    const auto s = scheme();
    if (has_tuple_origin(s)) return serialize_tuple_origin(*this);
    if (s == "blob") {
        // Without a blob URL store, the origin comes from the URL in the
        // path: parse the path serialization; an http(s) URL lends its
        // origin, anything else is opaque.
        const auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
            return serialize_tuple_origin(*inner);
        }
    }
    // An opaque origin serializes as "null".
    return "null";
}

}  // namespace weburl
