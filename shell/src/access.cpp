#include "shell/access.hpp"

#include <bit>

namespace shell {

namespace {

bool origin_matches(const GrantOrigin& grant, const CallerOrigin& caller) {
    if (std::holds_alternative<LocalOrigin>(grant)) return std::holds_alternative<CallerLocal>(caller);
    const auto* remote = std::get_if<CallerRemote>(&caller);
    if (remote == nullptr || remote->url == nullptr) return false;
    return std::get<RemoteOrigin>(grant).pattern.matches(*remote->url);
}

bool any_matches(const std::vector<weburl::Glob>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (p.matches(label)) return true;
    return false;
}

}  // namespace

std::size_t MatchedGrants::size() const {
    return static_cast<std::size_t>(std::popcount(mask_)) + overflow_.size();
}

std::optional<MatchedGrants> check_access(const AccessTable& table, std::string_view key,
                                          std::string_view window_label, std::string_view webview_label,
                                          const CallerOrigin& origin) {
    // 1. A deny entry refuses for its origins, whatever the window.
    if (auto denied = table.denied.find(key); denied != table.denied.end()) {
        for (const auto& grant : denied->second)
            if (origin_matches(grant.origin, origin)) return std::nullopt;
    }
    // 2. Deny by default.
    auto granted = table.granted.find(key);
    if (granted == table.granted.end()) return std::nullopt;

    // 3. The grants whose origin and window (or webview) admit the caller.
    const std::vector<CommandGrant>& grants = granted->second;
    std::uint64_t mask = 0;
    std::vector<std::uint32_t> overflow;
    for (std::size_t i = 0; i < grants.size(); ++i) {
        const CommandGrant& grant = grants[i];
        if (!origin_matches(grant.origin, origin)) continue;
        if (!any_matches(grant.webview_patterns, webview_label) &&
            !any_matches(grant.window_patterns, window_label))
            continue;
        if (i < 64)
            mask |= std::uint64_t{1} << i;
        else
            overflow.push_back(static_cast<std::uint32_t>(i));
    }
    // 4. Nothing admits it: refused.
    if (mask == 0 && overflow.empty()) return std::nullopt;
    return MatchedGrants(grants, mask, std::move(overflow));
}

std::string not_allowed_text(std::string_view key) {
    std::string text = "Command ";
    text += key;
    text += " not allowed by ACL";
    return text;
}

}  // namespace shell
