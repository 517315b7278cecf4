#include "manifest/context.hpp"

#include <utility>

#include <shell/script_api.hpp>

#include "manifest/access_table.hpp"
#include "manifest/config.hpp"
#include "manifest/icon.hpp"
#include "manifest/permissions.hpp"

namespace manifest {

shell::AppContext generated_context(std::unique_ptr<shell::Assets> assets) {
    shell::AppContext context;
    context.config = app_config();
    context.assets = std::move(assets);
    context.package = package_meta();
    context.acl = build_permission_manifests();
    context.access = build_access_table();
    context.default_window_icon = default_window_icon();
    context.global_api_scripts = {shell::global_api_script()};
    return context;
}

}  // namespace manifest
