#include "signout_watch.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <shared_signin/dir.hpp>
#include <shared_signin/ops.hpp>
#include <weburl/url.hpp>

#include "startup_signin.hpp"

namespace rix {

namespace ss = shared_signin;

namespace {
std::atomic<int> own_sign_outs{0};
}

OwnSignOut::OwnSignOut() { own_sign_outs.fetch_add(1); }
OwnSignOut::~OwnSignOut() { own_sign_outs.fetch_sub(1); }

bool check_signed_out_elsewhere(const shell::Window& main_window, const std::string& start_url)
{
    std::int64_t marker = ss::read_signed_out_at(ss::signin_dir());
    if (own_sign_outs.load() == 0 && marker > last_seen_signed_out_at.load()) {
        last_seen_signed_out_at.store(marker);
        ss::signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        (void)main_window.clear_all_browsing_data();
        if (auto start = weburl::parse(start_url))
            return main_window.navigate(*start).has_value();
    }
    return main_window.url().has_value();
}

void signin_watch_thread(shell::Window main_window, std::string start_url)
{
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    } while (check_signed_out_elsewhere(main_window, start_url));
}

void on_main_window_event(const shell::Window& main_window, const shell::WindowEvent& event,
                          const std::string& start_url)
{
    if (event.kind == shell::WindowEvent::Kind::Focused && event.focused)
        (void)check_signed_out_elsewhere(main_window, start_url);
}

}  // namespace rix
