// Internals of UrlPattern: the constructor-string syntax and the
// canonicalization of literal text (URL Pattern Standard, sections 2 and 3).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "weburl/pattern.hpp"

namespace weburl::pattern_detail {

inline constexpr std::size_t kComponentCount = 8;

[[nodiscard]] std::string_view component_name(UrlPatternComponent which);

// Literal text between two wildcards, as written.
struct RawPiece {
    std::string fixed;
    // Pathname only: a "/" written right before the wildcard that follows
    // this piece. The Standard treats it as that wildcard's prefix and
    // canonicalizes it apart from the fixed text before it.
    std::string prefix;
};

// One component as written: n wildcards give n + 1 pieces.
struct RawComponent {
    bool present = false;
    std::vector<RawPiece> pieces{RawPiece{}};

    [[nodiscard]] bool is_literal(std::string_view text) const {
        return pieces.size() == 1 && pieces[0].prefix.empty() && pieces[0].fixed == text;
    }
};

struct SplitPattern {
    std::array<RawComponent, kComponentCount> components;
    // The Standard's "protocol matches a special scheme" flag.
    bool protocol_matches_special_scheme = false;
    // Whether an authority ("//" or a special scheme) follows the protocol.
    bool has_authority = false;
};

// Splits a constructor string into its components. Fails on any syntax
// beyond literal text and "*" (the message says what was found and where).
[[nodiscard]] std::expected<SplitPattern, std::string> split_constructor_string(std::string_view text);

// What canonicalizing the components after the protocol depends on.
struct CanonContext {
    bool special = false;
    // Paths made of segments (special schemes, or any scheme with an
    // authority) rather than opaque paths.
    bool hierarchical_path = false;
    // The scheme when the protocol is literal text, else empty.
    std::string scheme;
};

// Canonical literal pieces of one component (as many as `raw` has).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> canonicalize(
    UrlPatternComponent which, const RawComponent& raw, const CanonContext& context);

// Whether `value` consists of the pieces in order with any runs between
// them: it starts with the first piece and ends with the last one. Taking
// the leftmost place for each middle piece leaves the most room for the
// rest, so this never backtracks. `piece_at(i)` gives piece i.
template <typename PieceAt>
[[nodiscard]] bool match_pieces(std::size_t count, const PieceAt& piece_at, std::string_view value) {
    if (count == 1) return value == piece_at(0);
    const std::string_view head = piece_at(0);
    const std::string_view tail = piece_at(count - 1);
    if (value.size() < head.size() + tail.size()) return false;
    if (!value.starts_with(head) || !value.ends_with(tail)) return false;
    std::string_view rest = value.substr(head.size(), value.size() - head.size() - tail.size());
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const std::string_view piece = piece_at(i);
        if (piece.empty()) continue;
        const std::size_t at = rest.find(piece);
        if (at == std::string_view::npos) return false;
        rest.remove_prefix(at + piece.size());
    }
    return true;
}

}  // namespace weburl::pattern_detail
