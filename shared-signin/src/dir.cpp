#include "shared_signin/dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <weburl/unicode.hpp>

#include "write_all.hpp"

namespace shared_signin {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string errno_text(std::string_view what, int error) {
  std::string text(what);
  text += ": ";
  text += std::generic_category().message(error);
  return text;
}

using detail::write_all;

}  // namespace

std::filesystem::path signin_dir() {
  if (const char* dir = non_empty_env("TOLVA_SIGNIN_DIR")) return std::filesystem::path(dir);

  std::filesystem::path base;
  if (const char* runtime = non_empty_env("XDG_RUNTIME_DIR")) {
    base = runtime;
  } else if (const char* tmp = non_empty_env("TMPDIR")) {
    base = tmp;
  } else {
    base = "/tmp";
  }

  // 32-bit FNV-1a with the low halves of the 64-bit basis and prime, which
  // gives the low 32 bits of the 64-bit hash.
  std::uint32_t hash = 0x84222325u;
  if (const char* home = std::getenv("HOME"); home != nullptr && weburl::is_valid_utf8(home)) {
    for (const unsigned char byte : std::string_view(home)) {
      hash ^= byte;
      hash *= 0x1b3u;
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "tolva-signin-%08x", static_cast<unsigned>(hash));
  return base / name;
}

std::int64_t now_ms() {
  std::timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::int64_t parse_signed_out_at(std::string_view text) {
  if (!weburl::is_valid_utf8(text)) return 0;
  std::string_view number = weburl::trim_white_space(text);
  // from_chars takes a leading "-" but not "+": drop a "+" ourselves and
  // refuse a second sign after it.
  if (number.starts_with('+')) {
    number.remove_prefix(1);
    if (number.starts_with('-')) return 0;
  }
  const std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
  if (digits.empty()) return 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return 0;
  return value;
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kMarkerFileName;
  // Non-blocking, so that a FIFO put at the path cannot stall the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  std::string text;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok ? parse_signed_out_at(text) : 0;
}

std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now) {
  const std::int64_t after_previous =
      previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  return now > after_previous ? now : after_previous;
}

bool lock_is_stale(std::timespec mtime, std::timespec now) {
  // 128-bit, so that any pair of 64-bit times compares without overflow.
  const __int128 age_ns =
      (static_cast<__int128>(now.tv_sec) - mtime.tv_sec) * 1'000'000'000 +
      (static_cast<__int128>(now.tv_nsec) - mtime.tv_nsec);
  const __int128 limit_ns =
      static_cast<__int128>(std::chrono::nanoseconds(kLockStaleAfter).count());
  return age_ns > limit_ns;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), held_(other.held_) {
  other.fd_ = -1;
  other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    held_ = other.held_;
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!held_) return;
  held_ = false;
  struct stat ours {};
  struct stat at_path {};
  // Only our own file goes. If a waiter found our lock stale and took it
  // over, the file at the path is the new holder's; our descriptor keeps
  // our inode alive, so the two can never share an identity.
  if (::fstat(fd_, &ours) == 0 && ::lstat(path_.c_str(), &at_path) == 0 &&
      ours.st_dev == at_path.st_dev && ours.st_ino == at_path.st_ino) {
    ::unlink(path_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

std::expected<std::optional<DeviceLock>, std::string> acquire_device_lock(
    const std::filesystem::path& dir, std::chrono::milliseconds timeout) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected("sign-in directory: " + error.message());
  if (!std::filesystem::is_directory(dir, error)) {
    return std::unexpected(errno_text("sign-in directory", ENOTDIR));
  }
  // Owner only, also when it already existed; its parents keep their modes.
  ::chmod(dir.c_str(), 0700);

  const std::filesystem::path path = dir / kLockFileName;
  const auto start = std::chrono::steady_clock::now();
  const auto timed_out = [&] { return std::chrono::steady_clock::now() - start >= timeout; };

  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The content is informational; a failed write still holds the lock.
      write_all(fd, std::to_string(::getpid()) + "\n");
      return DeviceLock(path, fd);
    }
    const int open_error = errno;
    if (open_error == EINTR) continue;
    if (open_error != EEXIST) return std::unexpected(errno_text("device lock", open_error));

    struct stat info {};
    std::timespec now{};
    if (::stat(path.c_str(), &info) == 0 && ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
        lock_is_stale(info.st_mtim, now)) {
      ::unlink(path.c_str());
      // Tested before the immediate retry too, so that a stale file that
      // cannot be removed still ends in the time-out.
      if (timed_out()) return std::nullopt;
      continue;
    }
    if (timed_out()) return std::nullopt;
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

}  // namespace shared_signin
