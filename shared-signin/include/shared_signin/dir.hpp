// The sign-in directory that the maker's programs of one user share, the
// device lock that serialises every change of the shared sign-in between
// processes, the sign-out marker, and the millisecond clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shared_signin {

inline constexpr std::string_view kLockFileName = "device.lock";
inline constexpr std::string_view kMarkerFileName = "signed-out-at";
// A lock file whose modification time lies more than this in the past is
// taken over by the next waiter.
inline constexpr std::chrono::seconds kLockStaleAfter{20};
inline constexpr std::chrono::milliseconds kLockPollInterval{40};

// `TOLVA_SIGNIN_DIR` when set and not empty (unchanged); otherwise
// "tolva-signin-XXXXXXXX" under `XDG_RUNTIME_DIR` (when not empty) or the
// temporary directory, XXXXXXXX being a 32-bit FNV-1a hash of `HOME`.
// Reads the environment at every call.
[[nodiscard]] std::filesystem::path signin_dir();

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
[[nodiscard]] std::int64_t now_ms();

// The value of the marker file in `dir`; 0 when it is missing, unreadable,
// not UTF-8 or not a number.
[[nodiscard]] std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// The marker text's value: a signed 64-bit decimal with an optional sign,
// Unicode white space allowed around it; 0 for anything else.
[[nodiscard]] std::int64_t parse_signed_out_at(std::string_view text);
// The stamp a sign-out writes: the larger of `now` and `previous` + 1, so
// the marker grows even when the clock is behind it.
[[nodiscard]] std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now);

// Whether a lock file modified at `mtime` is stale at wall-clock time `now`:
// more than 20 s old. Exactly 20 s, and any time in the future, is not.
[[nodiscard]] bool lock_is_stale(std::timespec mtime, std::timespec now);

// A taken device lock. Releasing it, explicitly or by destruction, removes
// the lock file, but only while the file at the path is still the one this
// guard created: a holder whose lock was taken over as stale leaves the new
// holder's file alone.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool held() const { return held_; }
  void release();

 private:
  DeviceLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd), held_(true) {}
  friend std::expected<std::optional<DeviceLock>, std::string> acquire_device_lock(
      const std::filesystem::path& dir, std::chrono::milliseconds timeout);

  std::filesystem::path path_;
  // Kept open while held so that the file's identity (device and inode)
  // cannot be reused by another file until the release has checked it.
  int fd_ = -1;
  bool held_ = false;
};

// Takes the lock in `dir` (created with its parents, then set to mode 0700).
// A lock that stays held for `timeout` gives none; a directory or lock file
// that cannot be made gives the error's description at once.
[[nodiscard]] std::expected<std::optional<DeviceLock>, std::string> acquire_device_lock(
    const std::filesystem::path& dir, std::chrono::milliseconds timeout);

}  // namespace shared_signin
