// Following sign-outs made anywhere on the machine: the marker file's stamp
// grows at every sign-out, and a larger stamp than the one last seen means
// this program must drop its own web sign-in.
#pragma once

#include <string>

#include <shell/window.hpp>

namespace rix {

// Acts on a new sign-out stamp (clears the main window's website data and
// loads `start_url`). False once the main window is gone.
bool check_signed_out_elsewhere(const shell::Window& main_window, const std::string& start_url);

// The watcher thread's body: a check every 1.5 s until the window is gone.
void signin_watch_thread(shell::Window main_window, std::string start_url);

// The main window's event handler: a check whenever it gains the focus.
void on_main_window_event(const shell::Window& main_window, const shell::WindowEvent& event,
                          const std::string& start_url);

}  // namespace rix
