#include "path.hpp"

namespace shell::detail {

namespace {

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string path_normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path_is_absolute(path);
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    for (std::string_view seg : segments(path)) {
        if (seg == ".") continue;
        if (seg == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(seg);  // a relative path keeps leading ".."
            continue;
        }
        kept.push_back(seg);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
    if (trailing && out != "/") out += '/';
    return out;
}

std::string path_join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string resolved;
    bool absolute = false;
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        absolute = path_is_absolute(*it);
    }
    if (!absolute) resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
    std::string out = path_normalize(resolved);
    return std::string(strip_trailing_slashes(out));
}

std::string path_dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view dir = strip_trailing_slashes(path.substr(0, slash));
    if (dir.empty()) return "/";
    return std::string(dir);
}

std::string path_basename(std::string_view path, std::string_view ext) {
    path = strip_trailing_slashes(path);
    if (path == "/") return "";
    auto slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
    return std::string(base);
}

std::string path_extname(std::string_view path) {
    std::string base = path_basename(path);
    auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

namespace {

Result<std::vector<std::string>> string_list(const Args& args, std::string_view key) {
    auto value = args.required<Json>(key);
    if (!value) return std::unexpected(value.error());
    if (!value->is_array()) {
        // Let the reader word the type error.
        auto as_list = args.required<std::string>(key);
        if (!as_list) return std::unexpected(as_list.error());
        return std::vector<std::string>{*as_list};
    }
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) {
            Json one = Json::object();
            one[std::string(key)] = item;
            Payload payload = Payload::from_json(std::move(one));
            auto err = Args("plugin:path", payload).required<std::string>(key);
            return std::unexpected(err ? std::string("invalid path list") : err.error());
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

template <class F>
Result<Json> with_path(const Args& args, F fn) {
    auto path = args.required<std::string>("path");
    if (!path) return std::unexpected(path.error());
    return fn(*path);
}

}  // namespace

std::optional<Result<Json>> run_path_command(std::string_view command, const Args& args, const PathEnv& env) {
    if (command == "normalize") return with_path(args, [](const std::string& p) -> Result<Json> { return path_normalize(p); });
    if (command == "dirname") return with_path(args, [](const std::string& p) -> Result<Json> { return path_dirname(p); });
    if (command == "extname") return with_path(args, [](const std::string& p) -> Result<Json> { return path_extname(p); });
    if (command == "is_absolute")
        return with_path(args, [](const std::string& p) -> Result<Json> { return path_is_absolute(p); });
    if (command == "basename") {
        auto ext = args.optional<std::string>("ext");
        if (!ext) return std::unexpected(ext.error());
        return with_path(args, [&](const std::string& p) -> Result<Json> { return path_basename(p, ext->value_or("")); });
    }
    if (command == "join" || command == "resolve") {
        auto parts = string_list(args, "paths");
        if (!parts) return std::unexpected(parts.error());
        if (command == "join") return Result<Json>(path_join(*parts));
        return Result<Json>(path_resolve(*parts, env.cwd));
    }
    if (command == "resolve_directory") {
        auto directory = args.required<std::string>("directory");
        if (!directory) return std::unexpected(directory.error());
        auto path = args.optional<std::string>("path");
        if (!path) return std::unexpected(path.error());
        auto base = env.base_directory ? env.base_directory(*directory) : std::nullopt;
        if (!base) return Result<Json>(std::unexpected("unknown or unavailable directory `" + *directory + "`"));
        if (!path->has_value() || (*path)->empty()) return Result<Json>(path_normalize(*base));
        if (path_is_absolute(**path)) return Result<Json>(std::unexpected(std::string("path must be relative")));
        return Result<Json>(path_join({*base, **path}));
    }
    return std::nullopt;
}

}  // namespace shell::detail
