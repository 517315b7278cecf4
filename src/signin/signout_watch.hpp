// Following sign-outs made anywhere on the machine: the marker file's stamp
// grows at every sign-out, and a larger stamp than the one last seen means
// this program must drop its own web sign-in.
#pragma once

#include <string>

#include <shell/window.hpp>

namespace rix {

// While one lives, the watch leaves the marker alone: this program is
// signing out itself and takes the new stamp as seen when it is done, so
// the stamp it writes must not be mistaken for a sign-out elsewhere.
class OwnSignOut {
public:
    OwnSignOut();
    ~OwnSignOut();
    OwnSignOut(const OwnSignOut&) = delete;
    OwnSignOut& operator=(const OwnSignOut&) = delete;
};

// Acts on a new sign-out stamp (clears the main window's website data and
// loads `start_url`). False once the main window is gone.
bool check_signed_out_elsewhere(const shell::Window& main_window, const std::string& start_url);

// The watcher thread's body: a check every 1.5 s until the window is gone.
void signin_watch_thread(shell::Window main_window, std::string start_url);

// The main window's event handler: a check whenever it gains the focus.
void on_main_window_event(const shell::Window& main_window, const shell::WindowEvent& event,
                          const std::string& start_url);

}  // namespace rix
