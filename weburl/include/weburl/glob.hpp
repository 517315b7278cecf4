// Globs for labels: "*" matches any run of characters (none included),
// every other character matches itself, case-sensitively.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace weburl {

class Glob {
public:
    [[nodiscard]] static Glob compile(std::string_view pattern);
    // Runs in time linear in the text for each literal piece of the
    // pattern and allocates nothing.
    [[nodiscard]] bool matches(std::string_view text) const;
    [[nodiscard]] std::string_view text() const { return text_; }

private:
    explicit Glob(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace weburl
