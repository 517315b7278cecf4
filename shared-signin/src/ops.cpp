#include "shared_signin/ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shared_signin/record.hpp"
#include <weburl/unicode.hpp>

#include "write_all.hpp"

namespace shared_signin {
namespace {

using detail::write_all;

// Failures to open or write are ignored: a sign-out stands without it.
// Readers take no lock, so the new stamp goes to a file of its own that
// then replaces the marker: a reader sees the old stamp or the new one,
// never an empty file half-way through a rewrite. Where that file cannot
// be made, the marker is rewritten in place.
void write_stamp(const std::filesystem::path& path, std::int64_t stamp) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  write_all(fd, std::to_string(stamp) + "\n");
  ::close(fd);
}

void write_marker(const std::filesystem::path& dir, std::int64_t stamp) {
  const std::filesystem::path path = dir / kMarkerFileName;
  std::filesystem::path staged = path;
  staged += "." + std::to_string(::getpid()) + ".tmp";
  int fd;
  do {
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    write_stamp(path, stamp);
    return;
  }
  const std::string text = std::to_string(stamp) + "\n";
  write_all(fd, text);
  const bool written = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  if (!written || ::rename(staged.c_str(), path.c_str()) != 0) {
    ::unlink(staged.c_str());
    write_stamp(path, stamp);
  }
}

using Job = std::expected<bool, SigninError>;

// The end of every job: one log line, and the error as its text.
std::expected<bool, std::string> finish(std::string_view job, std::string_view success_event,
                                        const Job& result) {
  if (result) {
    signin_log(success_event);
    return *result;
  }
  std::string event(job);
  event += ": ";
  event += result.error().text();
  signin_log(event);
  return std::unexpected(std::string(result.error().text()));
}

// Redeems `ticket` and stores the session's record; the shared part of
// mint and adopt, run under the device lock.
Job store_redeemed(SigninConfig& config, std::string_view ticket) {
  auto session = redeem_ticket(config.client, ticket);
  if (!session) return std::unexpected(signin_error_from(session.error()));
  // The session's access token is not kept.
  const auto record = SharedRecord::create(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (!vault_set(config.vault, record->to_json())) return std::unexpected(SigninError::no_vault());
  return true;
}

std::expected<DeviceLock, SigninError> take_lock(const SigninConfig& config) {
  auto lock = acquire_device_lock(config.dir, config.lock_timeout);
  // A lock that stays held and a lock that cannot be made are alike here.
  if (!lock || !*lock) return std::unexpected(SigninError::busy());
  return std::move(**lock);
}

}  // namespace

bool shared_signin_enabled() {
  const char* value = std::getenv("TOLVA_SHARED_SIGNIN");
  if (value == nullptr || !weburl::is_valid_utf8(value)) return true;
  return weburl::trim_white_space(value) != "0";
}

SigninConfig SigninConfig::create(std::filesystem::path dir, std::string_view origin) {
  return SigninConfig{VaultEntry::create(), std::move(dir), kLockTimeout, http_client(origin)};
}

SigninError signin_error_from(NetError error) {
  switch (error) {
    case NetError::Refused:
      return SigninError::refused();
    case NetError::Unreachable:
      return SigninError::unavailable();
    case NetError::BadResponse:
      break;
  }
  return SigninError::bad_reply();
}

void signin_log(std::string_view event) {
  std::string line = "[tolva-signin] ";
  line += event;
  line += '\n';
  // One write, so that lines of concurrent jobs do not interleave.
  write_all(STDERR_FILENO, line);
}

std::expected<bool, std::string> mint_shared_record(const std::filesystem::path& dir,
                                                    std::string_view access_token,
                                                    std::string_view origin) {
  SigninConfig config = SigninConfig::create(dir, origin);
  const Job result = [&]() -> Job {
    // Trimmed only for this test; the token goes out as the page gave it.
    if (weburl::trim_white_space(access_token).empty()) {
      return std::unexpected(SigninError::bad_token());
    }
    auto lock = take_lock(config);
    if (!lock) return std::unexpected(lock.error());
    auto ticket = mint_ticket(config.client, access_token);
    Job stored = ticket ? store_redeemed(config, *ticket)
                        : Job(std::unexpected(signin_error_from(ticket.error())));
    lock->release();
    return stored;
  }();
  return finish("mint", "mint: shared record written", result);
}

std::expected<bool, std::string> adopt_shared_record(const std::filesystem::path& dir,
                                                     std::string_view ticket,
                                                     std::string_view origin) {
  SigninConfig config = SigninConfig::create(dir, origin);
  const Job result = [&]() -> Job {
    if (weburl::trim_white_space(ticket).empty()) {
      return std::unexpected(SigninError::bad_ticket());
    }
    auto lock = take_lock(config);
    if (!lock) return std::unexpected(lock.error());
    Job stored = store_redeemed(config, ticket);
    lock->release();
    return stored;
  }();
  return finish("adopt", "adopt: shared record written", result);
}

std::expected<bool, std::string> forget_shared_record(const std::filesystem::path& dir,
                                                      std::string_view origin) {
  const Job result = [&] {
    SigninConfig config = SigninConfig::create(dir, origin);
    return shared_sign_out(config);
  }();
  if (result && !*result) {
    signin_log("forget: no record");
    return false;
  }
  return finish("forget", "forget: record removed", result);
}

std::expected<bool, SigninError> shared_sign_out(SigninConfig& config) {
  auto lock = take_lock(config);
  if (!lock) return std::unexpected(lock.error());

  auto record = load_shared_record(config.vault);
  if (!record) return std::unexpected(SigninError::no_vault());
  const bool found = record->has_value();
  if (found) {
    // Whatever the service answers, the sign-out goes on here.
    logout_exchange(config.client, (*record)->refresh_token());
  }
  if (!vault_delete(config.vault)) return std::unexpected(SigninError::no_vault());

  std::error_code ignored;
  std::filesystem::create_directories(config.dir, ignored);
  write_marker(config.dir, next_signed_out_at(read_signed_out_at(config.dir), now_ms()));

  lock->release();
  return found;
}

}  // namespace shared_signin
