// The interface through which the shell serves pages embedded in the
// program under its app scheme.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct CspHash {
    std::string algorithm;
    std::string value;
};

class Assets {
public:
    virtual ~Assets() = default;
    // Called once before the first lookup.
    virtual void prepare() {}
    // The page at `path` ("/index.html"), decompressed; none when absent.
    [[nodiscard]] virtual std::optional<std::string> get(std::string_view path) const = 0;
    // Every entry as (path, stored bytes), in table order.
    virtual void iter(const std::function<void(std::string_view path, std::string_view stored)>& fn) const = 0;
    [[nodiscard]] virtual std::size_t size() const = 0;
    // Content-security hashes that apply to `path`: global ones first.
    [[nodiscard]] virtual std::vector<CspHash> csp_hashes(std::string_view path) const = 0;
};

}  // namespace shell
