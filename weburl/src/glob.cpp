#include "weburl/glob.hpp"

#include <cstddef>

namespace weburl {

Glob Glob::compile(std::string_view pattern) { return Glob(std::string(pattern)); }

bool Glob::matches(std::string_view text) const {
    std::string_view pattern = text_;
    const std::size_t first_star = pattern.find('*');
    if (first_star == std::string_view::npos) return text == pattern;

    // The pieces before the first "*" and after the last one are anchored;
    // the pieces between them may each sit anywhere in order, and taking
    // the leftmost place for each leaves the most room for the rest, so
    // no backtracking is ever needed.
    const std::size_t last_star = pattern.rfind('*');
    const std::string_view head = pattern.substr(0, first_star);
    const std::string_view tail = pattern.substr(last_star + 1);
    if (text.size() < head.size() + tail.size()) return false;
    if (!text.starts_with(head) || !text.ends_with(tail)) return false;

    std::string_view rest = text.substr(head.size(), text.size() - head.size() - tail.size());
    std::string_view middle = pattern.substr(first_star + 1, last_star - first_star);
    while (!middle.empty()) {
        const std::size_t star = middle.find('*');
        const std::string_view piece = middle.substr(0, star);
        middle.remove_prefix(star == std::string_view::npos ? middle.size() : star + 1);
        if (piece.empty()) continue;
        const std::size_t at = rest.find(piece);
        if (at == std::string_view::npos) return false;
        rest.remove_prefix(at + piece.size());
    }
    return true;
}

}  // namespace weburl
