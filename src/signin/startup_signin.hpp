// The page address of the main window, from the shared sign-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace rix {

// The sign-out stamp this program last took into account (ms, as in the
// marker file); 0 at start.
extern std::atomic<std::int64_t> last_seen_signed_out_at;

// The address the main window opens for `start_url`: the sign-in service's
// ticket hand-off address when the shared session could be renewed, else
// the start address. Logs one "[tolva-signin] start: ..." line.
[[nodiscard]] std::string start_shared_session(std::string_view start_url);

}  // namespace rix
