// Writing a whole buffer to a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace shared_signin::detail {

// Writes all of `data`, going on after short writes and interruptions.
// Stops silently at the first other error: callers treat these writes
// (lock owner notes, the marker, log lines) as best effort.
inline void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace shared_signin::detail
