#include "signin_commands.hpp"

#include <shared_signin/dir.hpp>
#include <shared_signin/ops.hpp>
#include <shared_signin/vault.hpp>
#include <weburl/url.hpp>

#include "own_page.hpp"
#include "signout_watch.hpp"
#include "start_address.hpp"
#include "startup_signin.hpp"

namespace rix {

namespace {

namespace ss = shared_signin;
using shell::Invoke;
using shell::Json;

using JobOutcome = std::expected<bool, std::string>;

// Runs a sign-in job on the blocking pool and replies with its boolean or
// its error text, without holding a worker while it runs.
template <class Job>
void run_job_and_reply(Invoke& call, Job job)
{
    shell::App app = call.app();
    app.runtime().spawn_blocking_then(std::move(job), [call = std::move(call)](shell::JobResult<JobOutcome> result) mutable {
        if (!result)
            return call.reject("worker");
        if (!*result)
            return call.reject(std::move(result->error()));
        call.resolve(**result);
    });
}

template <class Operation>
void publish_command(Invoke& call, const char* key, Operation operation)
{
    auto window = call.window();
    if (!window)
        return call.reject(window.error());
    auto text = call.args().required<std::string>(key);
    if (!text)
        return call.reject(text.error());
    if (!is_own_page(*window))
        return call.reject("no");
    if (!ss::shared_signin_enabled())
        return call.resolve(false);
    run_job_and_reply(call, [dir = ss::signin_dir(), text = std::move(*text), operation]() {
        return operation(dir, text);
    });
}

// Signs out everywhere on the blocking pool, then `then` with the outcome
// (false at once when shared sign-in is off).
template <class Then>
void run_shared_signin_worker(Invoke& call, Then then)
{
    if (!ss::shared_signin_enabled()) {
        then(call, JobOutcome(false));
        return;
    }
    shell::App app = call.app();
    app.runtime().spawn_blocking_then(
        [dir = ss::signin_dir()]() { return ss::forget_shared_record(dir); },
        [call = std::move(call), then = std::move(then)](shell::JobResult<JobOutcome> result) mutable {
            if (!result)
                return call.reject("worker");
            then(call, std::move(*result));
        });
}

}  // namespace

void signin_mint_command(Invoke& call)
{
    publish_command(call, "access", [](const std::filesystem::path& dir, const std::string& token) {
        return ss::mint_shared_record(dir, token);
    });
}

void signin_share_command(Invoke& call)
{
    publish_command(call, "ticket", [](const std::filesystem::path& dir, const std::string& ticket) {
        return ss::adopt_shared_record(dir, ticket);
    });
}

void signin_state_command(Invoke& call)
{
    if (!own_page_caller(call, "no"))
        return;
    bool signed_in = false;
    if (ss::shared_signin_enabled()) {
        auto config = ss::SigninConfig::create(ss::signin_dir());
        auto loaded = ss::load_shared_record(config.vault);
        signed_in = loaded && loaded->has_value();
    }
    call.resolve(Json{{"signed_in", signed_in}});
}

void signin_forget_command(Invoke& call)
{
    run_shared_signin_worker(call, [](Invoke& call, JobOutcome outcome) {
        if (!outcome)
            return call.reject(std::move(outcome.error()));
        call.resolve(*outcome);
    });
}

void signin_forget_here_command(Invoke& call)
{
    auto window = own_page_caller(call, "no");
    if (!window)
        return;
    // Released once the new stamp is stored below (or the job failed).
    auto own = std::make_shared<OwnSignOut>();
    run_shared_signin_worker(call, [window = *window, own](Invoke& call, JobOutcome outcome) {
        if (!outcome)
            return call.reject(std::move(outcome.error()));
        last_seen_signed_out_at.store(ss::read_signed_out_at(ss::signin_dir()));
        ss::signin_log("forget: this app clears its cookies now");
        (void)window.clear_all_browsing_data();
        if (auto panel = weburl::parse(PANEL_URL))
            (void)window.navigate(*panel);
        call.resolve(*outcome);
    });
}

}  // namespace rix
