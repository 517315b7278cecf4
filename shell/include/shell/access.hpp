// The access table that guards every command a page calls, and the check
// the shell makes with it before a call reaches any handler.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <weburl/glob.hpp>
#include <weburl/pattern.hpp>
#include <weburl/url.hpp>

namespace shell {

struct LocalOrigin {};
struct RemoteOrigin {
    std::string pattern_text;
    weburl::UrlPattern pattern;
};
// Where a granted call may come from: a page the shell serves itself, or a
// network page whose URL matches the pattern.
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    GrantOrigin origin;
    std::vector<weburl::Glob> window_patterns;
    std::vector<weburl::Glob> webview_patterns;
    std::optional<std::uint64_t> scope_id;
};

struct AccessTable {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> granted;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    bool own_commands_checked = true;
};

// The origin of a calling page: the shell's own app scheme, or a network
// page at its current top-level URL.
struct CallerLocal {};
struct CallerRemote {
    const weburl::Url* url;
};
using CallerOrigin = std::variant<CallerLocal, CallerRemote>;

// The grants of one key that let a call through, in stored order. Refers
// into the table; allocates nothing for up to 64 grants a key.
class MatchedGrants {
public:
    MatchedGrants(std::span<const CommandGrant> candidates, std::uint64_t mask,
                  std::vector<std::uint32_t> overflow = {})
        : candidates_(candidates), mask_(mask), overflow_(std::move(overflow)) {}

    [[nodiscard]] std::size_t size() const;
    // Calls `fn` with every matched grant in stored order.
    template <class F>
    void for_each(F&& fn) const {
        for (std::size_t i = 0; i < candidates_.size() && i < 64; ++i)
            if (mask_ & (std::uint64_t{1} << i)) fn(candidates_[i]);
        for (std::uint32_t i : overflow_) fn(candidates_[i]);
    }

private:
    std::span<const CommandGrant> candidates_;
    std::uint64_t mask_ = 0;
    std::vector<std::uint32_t> overflow_;  // indexes from 64 on
};

// The access check of a page's call of `key` from the window and webview so
// labelled, at `origin`: the grants that let it through, or none when the
// call is refused. Deny entries whose origin matches refuse first.
[[nodiscard]] std::optional<MatchedGrants> check_access(const AccessTable& table, std::string_view key,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallerOrigin& origin);

// The refusal text of a call that `check_access` refused.
[[nodiscard]] std::string not_allowed_text(std::string_view key);

}  // namespace shell
