/*
 * Turns a pattern string into per-component lists of literal pieces, with one wildcard between
 * neighbouring pieces, and tests parsed URLs against them. Compilation splits the text, opens up
 * what was left out, then puts each component into canonical form and appends it to one shared
 * string. Matching and printing read the pieces back from that string by offset. A failure at any
 * compile step returns a message that quotes the pattern.
 */
#include "weburl/pattern.hpp"

#include <utility>

#include "pattern_syntax.hpp"
#include "weburl/unicode.hpp"

namespace weburl {

using pattern_detail::RawComponent;
using pattern_detail::RawPiece;

// Pieces are kept as offsets, not views, because storage_ may reallocate while later components
// are appended. With "https" already stored, the pieces "a" and "bc" become {5, 1} and {6, 2}. The
// index of the first piece has to be taken before the loop adds any.
struct UrlPatternBuilder {
    static void add(UrlPattern& pattern, UrlPatternComponent which, const std::vector<std::string>& pieces) {
        UrlPattern::Component& component = pattern.components_[static_cast<std::size_t>(which)];
        component.first_piece = pattern.pieces_.size();
        component.piece_count = pieces.size();
        for (const std::string& text : pieces) {
            pattern.pieces_.push_back({pattern.storage_.size(), text.size()});
            pattern.storage_ += text;
        }
    }
};

namespace {

// Protocol has to come first: compile() takes context.scheme from it, and the hostname, port and
// pathname steps read that.
constexpr UrlPatternComponent kComponents[] = {
    UrlPatternComponent::Protocol, UrlPatternComponent::Username, UrlPatternComponent::Password,
    UrlPatternComponent::Hostname, UrlPatternComponent::Port,     UrlPatternComponent::Pathname,
    UrlPatternComponent::Search,   UrlPatternComponent::Hash,
};

// Two empty pieces have one wildcard between them, so this is a plain "*".
RawComponent any() {
    RawComponent component;
    component.present = true;
    component.pieces.assign(2, RawPiece{});
    return component;
}

// The defaults on top of the Standard's split: components left out match
// anything, and so do an empty or "/" path and an empty search or hash.
void apply_defaults(std::array<RawComponent, pattern_detail::kComponentCount>& components) {
    for (UrlPatternComponent which : kComponents) {
        RawComponent& component = components[static_cast<std::size_t>(which)];
        if (!component.present) {
            component = any();
            continue;
        }
        // An empty username, password, hostname or port stays literal and matches only an empty
        // value.
        const bool any_when_empty = which == UrlPatternComponent::Pathname || which == UrlPatternComponent::Search ||
                                    which == UrlPatternComponent::Hash;
        if (any_when_empty && component.is_literal("")) component = any();
        if (which == UrlPatternComponent::Pathname && component.is_literal("/")) component = any();
    }
}

std::string_view value_of(const Url& url, UrlPatternComponent which) {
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

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
    const auto fail = [text](std::string_view reason) {
        return std::unexpected("URL pattern " + quoted_form(text) + ": " + std::string(reason));
    };
    // Checked before splitting, since the tokenizer steps through the text by code point.
    if (!is_valid_utf8(text)) return fail("not valid UTF-8");

    auto split = pattern_detail::split_constructor_string(text);
    if (!split) return fail(split.error());
    apply_defaults(split->components);

    UrlPattern pattern;
    pattern.text_ = std::string(text);
    pattern_detail::CanonContext context;
    context.special = split->protocol_matches_special_scheme;
    // Decides how the path is made canonical: through the URL parser, or only percent-encoded as
    // opaque text. "data:*" has neither a special scheme nor an authority, so it takes the second
    // way.
    context.hierarchical_path = context.special || split->has_authority;
    for (UrlPatternComponent which : kComponents) {
        const RawComponent& raw = split->components[static_cast<std::size_t>(which)];
        auto pieces = pattern_detail::canonicalize(which, raw, context);
        if (!pieces) return fail(pieces.error());
        if (which == UrlPatternComponent::Protocol) {
            // Only a protocol without a wildcard names one exact scheme. For "http*" the scheme
            // stays unset, so a port of 80 is not dropped as the default.
            if (pieces->size() == 1) {
                if ((*pieces)[0].empty()) return fail("the protocol is empty");
                context.scheme = (*pieces)[0];
            }
        }
        UrlPatternBuilder::add(pattern, which, *pieces);
    }
    return pattern;
}

// The view points into storage_, so it must not outlive the pattern or a change to it.
std::string_view UrlPattern::piece(std::size_t index) const {
    const Piece& p = pieces_[index];
    return std::string_view(storage_).substr(p.offset, p.size);
}

bool UrlPattern::component_matches(const Component& component, std::string_view value) const {
    // match_pieces counts from 0 within the component; first_piece shifts that to the index in
    // pieces_.
    const auto piece_at = [this, &component](std::size_t i) { return piece(component.first_piece + i); };
    return pattern_detail::match_pieces(component.piece_count, piece_at, value);
}

bool UrlPattern::matches(const Url& url) const {
    // The host first: it tells most URLs apart.
    constexpr UrlPatternComponent kOrder[] = {
        UrlPatternComponent::Hostname, UrlPatternComponent::Protocol, UrlPatternComponent::Port,
        UrlPatternComponent::Pathname, UrlPatternComponent::Search,   UrlPatternComponent::Hash,
        UrlPatternComponent::Username, UrlPatternComponent::Password,
    };
    // All components must match, so the order affects only the cost, not the answer.
    for (UrlPatternComponent which : kOrder) {
        if (!component_matches(components_[static_cast<std::size_t>(which)], value_of(url, which))) return false;
    }
    return true;
}

// Rebuilt from the canonical pieces, so the text can differ from what was compiled: "HTTPS" comes
// back as "https", and a component left out as "*".
std::string UrlPattern::component(UrlPatternComponent which) const {
    const Component& c = components_[static_cast<std::size_t>(which)];
    std::string out;
    for (std::size_t i = 0; i < c.piece_count; ++i) {
        if (i > 0) out += '*';
        // Literal text that reads as pattern syntax is escaped, as the
        // Standard's "escape a pattern string" does.
        for (char ch : piece(c.first_piece + i)) {
            if (std::string_view("+*?:{}()\\").find(ch) != std::string_view::npos) out += '\\';
            out += ch;
        }
    }
    return out;
}

}  // namespace weburl
