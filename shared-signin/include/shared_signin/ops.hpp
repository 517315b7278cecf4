// The operations that change the shared sign-in on behalf of a caller:
// mint (publish a page's web sign-in), adopt (take a one-time ticket),
// forget / sign-out (sign out everywhere). They block: they take the device
// lock, talk to the OS keyring and make HTTPS exchanges.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shared_signin/dir.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/vault.hpp"

namespace shared_signin {

// Whether shared sign-in is on: off only when `TOLVA_SHARED_SIGNIN`,
// trimmed of Unicode white space, is exactly "0". Unset, not valid UTF-8 or
// any other value leaves it on. Read anew at every call.
[[nodiscard]] bool shared_signin_enabled();

inline constexpr std::chrono::milliseconds kLockTimeout{3000};

// What one sign-in operation works with; built afresh for each.
struct SigninConfig {
  VaultEntry vault;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_timeout;
  HttpClient client;

  // The shared record's entry, `dir`, a 3 s lock time-out and a new client.
  [[nodiscard]] static SigninConfig create(std::filesystem::path dir,
                                           std::string_view origin = panel_origin());
};

// Why a sign-in operation failed; shown everywhere by its text only. The
// texts are fixed: nothing from outside (keyring, lock or HTTP errors, the
// service's replies) ever becomes one.
class SigninError {
 public:
  enum class Kind : std::uint8_t {
    Busy,     // "busy": the device lock was not taken
    Refused,  // "refused": the service answered 401 or 403
    NoVault,  // "no-vault": the keyring failed, or the service's user id or
              // refresh token does not make a record
    Other,    // one of the fixed texts below
  };

  [[nodiscard]] static SigninError busy() { return {Kind::Busy, "busy"}; }
  [[nodiscard]] static SigninError refused() { return {Kind::Refused, "refused"}; }
  [[nodiscard]] static SigninError no_vault() { return {Kind::NoVault, "no-vault"}; }
  // No answer, or a status outside 200..299 other than 401/403.
  [[nodiscard]] static SigninError unavailable() { return {Kind::Other, "unavailable"}; }
  // A 2xx answer that is unreadable, not JSON or lacks what is needed.
  [[nodiscard]] static SigninError bad_reply() { return {Kind::Other, "bad-reply"}; }
  // Mint: the access token is empty after trimming.
  [[nodiscard]] static SigninError bad_token() { return {Kind::Other, "bad-token"}; }
  // Adopt: the ticket is empty after trimming.
  [[nodiscard]] static SigninError bad_ticket() { return {Kind::Other, "bad-ticket"}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string_view text() const { return text_; }

  friend bool operator==(const SigninError&, const SigninError&) = default;

 private:
  SigninError(Kind kind, std::string_view text) : kind_(kind), text_(text) {}

  Kind kind_;
  std::string_view text_;  // always a string literal
};

// The same mapping for every exchange that mint and adopt make.
[[nodiscard]] SigninError signin_error_from(NetError error);

// One line "[tolva-signin] <event>\n" on standard error, written at once.
void signin_log(std::string_view event);

// Publishes the page's web sign-in (its bearer access token) into the shared
// record. Always true on success; the failure is the SigninError's text.
// Logs one line.
[[nodiscard]] std::expected<bool, std::string> mint_shared_record(
    const std::filesystem::path& dir, std::string_view access_token,
    std::string_view origin = panel_origin());

// Turns a one-time ticket into the shared record. Always true on success.
// Logs one line.
[[nodiscard]] std::expected<bool, std::string> adopt_shared_record(
    const std::filesystem::path& dir, std::string_view ticket,
    std::string_view origin = panel_origin());

// Signs the shared sign-in out everywhere; true when a record existed.
// Logs one line.
[[nodiscard]] std::expected<bool, std::string> forget_shared_record(
    const std::filesystem::path& dir, std::string_view origin = panel_origin());

// The sign-out: under the device lock, sends the logout when a record
// exists, deletes the entry and writes a new sign-out stamp. True when a
// record existed. Fails only with Busy or NoVault.
[[nodiscard]] std::expected<bool, SigninError> shared_sign_out(SigninConfig& config);

}  // namespace shared_signin
