/*
 * Builds the data and cache folder paths from environment values read through the passed getter,
 * with an identifier checked to be a single path component. It computes strings and creates
 * nothing on disk.
 */
#include "data_dirs.hpp"

namespace shell::detail {

namespace {

bool is_folder_name(std::string_view id) {
    // The two dot names would point at the base folder or its parent; 255 bytes is the usual Linux
    // limit for one name.
    if (id.empty() || id == "." || id == ".." || id.size() > 255) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> base(const EnvGet& env, const char* xdg, const char* fallback) {
    if (auto v = env(xdg); v && !v->empty() && v->front() == '/') return *v;
    auto home = env("HOME");
    // The fallback needs an absolute HOME as well.
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    std::string out = *home;
    if (out.back() != '/') out += '/';
    out += fallback;
    return out;
}

std::string join(std::string dir, std::string_view name) {
    // Reading back() needs a non-empty dir, which holds because base returns paths starting with a
    // slash.
    if (dir.back() != '/') dir += '/';
    dir += name;
    return dir;
}

}  // namespace

Result<DataDirs> website_data_dirs(std::string_view identifier, const EnvGet& env) {
    if (!is_folder_name(identifier))
        return std::unexpected("the identifier `" + std::string(identifier) + "` cannot name a data folder");
    auto data = base(env, "XDG_DATA_HOME", ".local/share");
    auto cache = base(env, "XDG_CACHE_HOME", ".cache");
    if (!data || !cache) return std::unexpected(std::string("no home directory for website data"));
    return DataDirs{join(std::move(*data), identifier), join(std::move(*cache), identifier)};
}

}  // namespace shell::detail
