// URL patterns in the URL Pattern Standard's constructor-string form,
// restricted to literal text and the "*" wildcard in each component.
//
// Compiling splits the text into its eight components as the Standard's
// constructor-string parser does, then applies these defaults: a username
// or password that the text does not name matches anything; a pattern that
// names a hostname but no port matches only URLs whose port is empty (the
// scheme's default port); a pathname that is absent, empty or "/" becomes
// "*"; a search or hash that is absent or empty becomes "*".
//
// Literal text is canonicalized the way the URL parser serializes the
// component (lower-case scheme; host through the host parser, IDNA
// included; percent-encoding of userinfo, path, query and fragment; dot
// segments in paths), so matching compares serialized components. A
// wildcard stands for any run of characters of that serialized form: "*"
// in "https://*.example.com" matches "a" and "a.b" but not the empty run
// of the bare domain, which lacks the ".".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "weburl/url.hpp"

namespace weburl {

enum class UrlPatternComponent : std::uint8_t {
    Protocol,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
};

class UrlPattern {
public:
    // Compiles `pattern`. Syntax outside literal text and "*" (named groups,
    // regular-expression groups, "{...}" groups, modifiers, escapes), a
    // relative pattern, and literal text that the URL parser would reject
    // in its component are errors with a message.
    [[nodiscard]] static std::expected<UrlPattern, std::string> compile(std::string_view pattern);

    // Whether `url` matches every component. Allocates nothing.
    [[nodiscard]] bool matches(const Url& url) const;

    [[nodiscard]] std::string_view text() const { return text_; }

    // One compiled component as a pattern string (canonical literal text,
    // "*" for each wildcard), as the Standard's component getters give it.
    [[nodiscard]] std::string component(UrlPatternComponent which) const;

private:
    UrlPattern() = default;

    // A run of canonical literal text in storage_.
    struct Piece {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    // A component with n wildcards is n + 1 pieces (some possibly empty):
    // the text must start with the first, end with the last, and hold the
    // others in order between them.
    struct Component {
        std::size_t first_piece = 0;
        std::size_t piece_count = 1;
    };
    static constexpr std::size_t kComponentCount = 8;

    [[nodiscard]] std::string_view piece(std::size_t index) const;
    [[nodiscard]] bool component_matches(const Component& component, std::string_view value) const;

    friend struct UrlPatternBuilder;

    std::string text_;
    std::string storage_;
    std::vector<Piece> pieces_;
    std::array<Component, kComponentCount> components_{};
};

}  // namespace weburl
