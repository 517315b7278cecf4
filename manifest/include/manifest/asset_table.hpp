// The pages embedded in the program, stored brotli-compressed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/assets.hpp>

namespace manifest {

// One page: "/index.html", the placeholder the shell can serve when the
// main window is not given a network address. Paths are matched exactly,
// byte for byte; the table normalises nothing.
class AssetTable final : public shell::Assets {
public:
    AssetTable() = default;

    // The decompressed page, in a new buffer for each call.
    [[nodiscard]] std::optional<std::string> get(std::string_view path) const override;
    // Yields the compressed bytes as stored.
    void iter(const std::function<void(std::string_view path, std::string_view stored)>& fn)
        const override;
    [[nodiscard]] std::size_t size() const override;
    // No page carries content-security hashes.
    [[nodiscard]] std::vector<shell::CspHash> csp_hashes(std::string_view path) const override;
};

}  // namespace manifest
