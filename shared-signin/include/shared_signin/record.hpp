// The shared record: who is signed in on this machine and the refresh token
// of the platform's sign-in service, as the maker's desktop programs keep it
// in the OS keyring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shared_signin {

inline constexpr std::uint8_t kSharedRecordVersion = 1;
inline constexpr std::size_t kUserIdMinBytes = 1;
inline constexpr std::size_t kUserIdMaxBytes = 64;
inline constexpr std::size_t kRefreshTokenMinBytes = 16;
inline constexpr std::size_t kRefreshTokenMaxBytes = 4096;

// True when some byte of `token` lies outside A-Z a-z 0-9 + - . / = _ ~.
// Every byte of 0x80 or above is a bad character. An empty token has none.
[[nodiscard]] bool token_has_bad_char(std::string_view token);

// A record that exists always satisfies the rules: only `create` and
// `parse_shared_record` make one, and both check them.
class SharedRecord {
 public:
  // None unless the user id is 1..64 bytes of A-Z a-z 0-9 _ - and the
  // refresh token 16..4096 token characters. Stamped with `now_ms`.
  [[nodiscard]] static std::optional<SharedRecord> create(std::string_view user_id,
                                                          std::string_view refresh_token);

  [[nodiscard]] std::uint8_t v() const { return v_; }
  [[nodiscard]] const std::string& user_id() const { return user_id_; }
  [[nodiscard]] const std::string& refresh_token() const { return refresh_token_; }
  [[nodiscard]] std::int64_t updated_at() const { return updated_at_; }

  // The compact JSON object {"v":..,"user_id":..,"refresh_token":..,"updated_at":..},
  // members in that order, as the keyring entry holds it.
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;

 private:
  SharedRecord(std::string user_id, std::string refresh_token, std::int64_t updated_at)
      : user_id_(std::move(user_id)),
        refresh_token_(std::move(refresh_token)),
        updated_at_(updated_at) {}

  friend std::optional<SharedRecord> parse_shared_record(std::string_view text);

  std::uint8_t v_ = kSharedRecordVersion;
  std::string user_id_;
  std::string refresh_token_;
  std::int64_t updated_at_ = 0;
};

// The strict reader of a keyring secret. Accepts exactly one JSON value,
// optionally between JSON white space:
//  - an object with `v`, `user_id`, `refresh_token` and optionally
//    `updated_at` (0 when missing) in any order; other members are skipped,
//    one of the four given twice is refused;
//  - or an array [v, user_id, refresh_token] or [v, user_id, refresh_token,
//    updated_at].
// `v` must be an integer 0..255 and then 1, `updated_at` an integer in the
// signed 64-bit range (no fraction, no exponent); the texts must pass the
// same rules as `SharedRecord::create`. Anything else gives none.
[[nodiscard]] std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace shared_signin
