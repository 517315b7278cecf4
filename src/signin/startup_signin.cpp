#include "startup_signin.hpp"

#include <shared_signin/dir.hpp>
#include <shared_signin/net.hpp>
#include <shared_signin/ops.hpp>
#include <shared_signin/record.hpp>
#include <shared_signin/url.hpp>
#include <shared_signin/vault.hpp>

namespace rix {

std::atomic<std::int64_t> last_seen_signed_out_at{0};

namespace {

namespace ss = shared_signin;

enum class StartFallback { NoRecord, Refused, Offline, Busy, NoVault };

std::string_view text(StartFallback fallback)
{
    switch (fallback) {
    case StartFallback::NoRecord:
        return "no-record";
    case StartFallback::Refused:
        return "refused";
    case StartFallback::Offline:
        return "offline";
    case StartFallback::Busy:
        return "busy";
    case StartFallback::NoVault:
        return "no-vault";
    }
    return "offline";
}

// Steps after the lock is taken: renew the stored record, store the rotated
// refresh token, mint a ticket and build the hand-off address.
std::expected<std::string, StartFallback> hand_off(ss::SigninConfig& config, std::string_view start)
{
    auto loaded = ss::load_shared_record(config.vault);
    if (!loaded)
        return std::unexpected(StartFallback::NoVault);
    if (!*loaded)
        return std::unexpected(StartFallback::NoRecord);
    const ss::SharedRecord& stored = **loaded;

    auto refreshed = ss::refresh_exchange(config.client, stored.refresh_token());
    if (!refreshed) {
        if (refreshed.error() == ss::NetError::Refused) {
            (void)ss::vault_delete(config.vault);
            return std::unexpected(StartFallback::Refused);
        }
        return std::unexpected(StartFallback::Offline);
    }

    auto rotated = ss::SharedRecord::create(stored.user_id(), refreshed->refresh_token);
    if (!rotated)
        return std::unexpected(StartFallback::NoVault);
    if (!ss::vault_set(config.vault, rotated->to_json()))
        return std::unexpected(StartFallback::NoVault);

    auto ticket = ss::mint_ticket(config.client, refreshed->access_token);
    if (!ticket) {
        if (ticket.error() == ss::NetError::Refused) {
            (void)ss::vault_delete(config.vault);
            return std::unexpected(StartFallback::Refused);
        }
        return std::unexpected(StartFallback::Offline);
    }
    return ss::session_url(*ticket, ss::same_origin_path(start));
}

}  // namespace

std::string start_shared_session(std::string_view start_url)
{
    if (!ss::shared_signin_enabled()) {
        ss::signin_log("start: off");
        return std::string(start_url);
    }
    ss::SigninConfig config = ss::SigninConfig::create(ss::signin_dir());
    last_seen_signed_out_at.store(ss::read_signed_out_at(config.dir));

    std::expected<std::string, StartFallback> outcome = std::unexpected(StartFallback::Busy);
    auto lock = ss::acquire_device_lock(config.dir, config.lock_timeout);
    if (lock && *lock) {
        outcome = hand_off(config, start_url);
        (*lock)->release();
    }

    if (outcome) {
        ss::signin_log("start: shared session \u2192 ticket hand-off");
        return std::move(*outcome);
    }
    ss::signin_log("start: own sign-in (" + std::string(text(outcome.error())) + ")");
    return std::string(start_url);
}

}  // namespace rix
