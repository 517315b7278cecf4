#include "manifest/config.hpp"

#include <cstdio>
#include <cstdlib>

#include "manifest/semver.hpp"

namespace manifest {

// The version text is a constant; a typo in it must fail the build, not
// the start of the program.
static_assert(parse_semver(kVersion).has_value(), "kVersion is not a semantic version");
static_assert(kDescription.size() == 32, "the description is 30 characters, 32 bytes in UTF-8");

shell::AppConfig app_config() {
    shell::AppConfig config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersion);
    config.identifier = std::string(kIdentifier);
    config.frontend_dist = "../dist-stub";
    config.bundle_icons = {
        "desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
        "desktop-icons/icon.png",  "desktop-icons/icon.ico",
    };
    // No window is described here: setup makes the main window in code.
    config.windows = {};
    config.csp = std::nullopt;
    config.with_global_api = true;
    config.plugin_settings = {};
    return config;
}

shell::PackageMeta package_meta() {
    auto version = parse_semver(kVersion);
    if (!version) {
        // Unreachable: checked at compile time above.
        std::fputs("tolva: the package version does not parse\n", stderr);
        std::abort();
    }
    return shell::PackageMeta{
        .name = std::string(kProductName),
        .version = std::move(*version),
        .authors = kAuthors,
        .description = kDescription,
        .internal_name = kInternalName,
    };
}

}  // namespace manifest
