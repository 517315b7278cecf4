// Semantic versions (SemVer 2.0.0): "MAJOR.MINOR.PATCH", optionally
// followed by "-" and dot-separated pre-release identifiers and by "+" and
// dot-separated build identifiers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <shell/context.hpp>

namespace manifest {

enum class SemVerError {
    // A core number is absent: fewer than three parts, or an empty one
    // ("1.0", "1..0", "").
    MissingPart,
    // A numeric identifier other than "0" starts with "0" ("01.0.0",
    // "1.0.0-01"). Build identifiers may have leading zeros.
    LeadingZero,
    // A character the grammar does not allow where it stands ("v1.0.0",
    // "1.0.0.0", "1.0.0-a_b").
    BadCharacter,
    // A pre-release or build identifier is empty ("1.0.0-", "1.0.0-a..b",
    // "1.0.0+").
    EmptyIdentifier,
    // A core number does not fit in 64 bits.
    TooLarge,
};

[[nodiscard]] constexpr std::string_view to_string(SemVerError e) {
    switch (e) {
        case SemVerError::MissingPart: return "missing version number";
        case SemVerError::LeadingZero: return "leading zero in a numeric identifier";
        case SemVerError::BadCharacter: return "character not allowed in a version";
        case SemVerError::EmptyIdentifier: return "empty version identifier";
        case SemVerError::TooLarge: return "version number too large";
    }
    return "unknown version error";
}

namespace detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// One core number at `pos`; stops at the first non-digit.
constexpr std::expected<std::uint64_t, SemVerError> parse_core_number(std::string_view s,
                                                                      std::size_t& pos) {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        const auto digit = static_cast<std::uint64_t>(s[pos] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::unexpected(SemVerError::TooLarge);
        value = value * 10 + digit;
        ++pos;
    }
    if (pos == start) {
        const bool at_separator =
            pos == s.size() || s[pos] == '.' || s[pos] == '-' || s[pos] == '+';
        return std::unexpected(at_separator ? SemVerError::MissingPart : SemVerError::BadCharacter);
    }
    if (s[start] == '0' && pos - start > 1) return std::unexpected(SemVerError::LeadingZero);
    return value;
}

enum class IdentifierKind { PreRelease, Build };

// Checks a dot-separated identifier list (the text after "-" or "+").
constexpr std::expected<void, SemVerError> check_identifiers(std::string_view list,
                                                             IdentifierKind kind) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = list.find('.', start);
        const std::string_view id =
            list.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return std::unexpected(SemVerError::EmptyIdentifier);
        bool all_digits = true;
        for (const char c : id) {
            if (!is_identifier_char(c)) return std::unexpected(SemVerError::BadCharacter);
            all_digits = all_digits && is_digit(c);
        }
        if (kind == IdentifierKind::PreRelease && all_digits && id.size() > 1 && id[0] == '0')
            return std::unexpected(SemVerError::LeadingZero);
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

}  // namespace detail

// Parses the full SemVer 2.0.0 grammar; nothing before or after the
// version is allowed (no "v" prefix, no white space).
[[nodiscard]] constexpr std::expected<shell::SemVer, SemVerError> parse_semver(std::string_view s) {
    shell::SemVer v;
    std::size_t pos = 0;
    std::uint64_t* const parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            // The core ends early when a pre-release or build part follows.
            if (pos == s.size() || s[pos] == '-' || s[pos] == '+')
                return std::unexpected(SemVerError::MissingPart);
            if (s[pos] != '.') return std::unexpected(SemVerError::BadCharacter);
            ++pos;
        }
        auto n = detail::parse_core_number(s, pos);
        if (!n) return std::unexpected(n.error());
        *parts[i] = *n;
    }
    if (pos < s.size() && s[pos] == '-') {
        const std::size_t start = pos + 1;
        const std::size_t plus = s.find('+', start);
        const std::size_t end = plus == std::string_view::npos ? s.size() : plus;
        const std::string_view pre = s.substr(start, end - start);
        if (auto ok = detail::check_identifiers(pre, detail::IdentifierKind::PreRelease); !ok)
            return std::unexpected(ok.error());
        v.pre = std::string(pre);
        pos = end;
    }
    if (pos < s.size() && s[pos] == '+') {
        const std::string_view build = s.substr(pos + 1);
        if (auto ok = detail::check_identifiers(build, detail::IdentifierKind::Build); !ok)
            return std::unexpected(ok.error());
        v.build = std::string(build);
        pos = s.size();
    }
    if (pos != s.size()) return std::unexpected(SemVerError::BadCharacter);
    return v;
}

}  // namespace manifest
