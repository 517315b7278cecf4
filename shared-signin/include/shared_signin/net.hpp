// The HTTPS exchanges with the sign-in service on the panel's origin.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shared_signin {

// How an exchange failed.
enum class NetError : std::uint8_t {
  // The service answered 401 or 403.
  Refused = 0,
  // No usable answer: the request could not be built or sent, no
  // connection, TLS failure, no reply head in time, or a status outside
  // 200..299 other than 401 and 403.
  Unreachable = 1,
  // A 2xx answer whose body could not be read in time or is not JSON, or
  // lacks a member the exchange needs (or has it with the wrong type or too
  // short).
  BadResponse = 2,
};

// The panel's https origin, a build setting: the sign-in service's origin.
[[nodiscard]] std::string_view panel_origin();

inline constexpr std::string_view kUserAgent = "TolvaDesktop-Signin/0.1.0";

class HttpResponse;

// A blocking HTTPS client for the exchanges of one operation, used from one
// thread at a time. Exchanges go to `origin()` followed by their path.
class HttpClient {
 public:
  struct Settings {
    std::optional<std::string> user_agent;
    // Establishing the connection, TLS included. None: the client's default.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // From handing the request over until the reply's head has arrived;
    // reading the body gets the same time again.
    std::chrono::milliseconds request_timeout;
  };

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  [[nodiscard]] const std::string& origin() const;
  [[nodiscard]] const Settings& settings() const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  friend HttpClient http_client(std::string_view origin);
  friend class HttpResponse;
  friend std::expected<nlohmann::json, NetError> read_json(HttpResponse response);
  friend std::expected<HttpResponse, NetError> post_json(HttpClient& client,
                                                         std::string_view path,
                                                         const nlohmann::json& body,
                                                         std::optional<std::string_view> bearer);

  std::unique_ptr<Impl> impl_;
};

// The User-Agent above, 4 s to connect, 8 s for the reply's head and 8 s
// more for its body. Should that client not build, one with the HTTP
// client's defaults (no user agent, no connect time-out, 30 s) is used.
[[nodiscard]] HttpClient http_client(std::string_view origin = panel_origin());

// A reply whose status and headers have arrived; its body has not been read
// yet. It borrows its client, which must outlive it and make no other
// exchange meanwhile.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&& other) noexcept;
  HttpResponse& operator=(HttpResponse&& other) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  // Abandons a body not read yet.
  ~HttpResponse();

  [[nodiscard]] long status() const { return status_; }

 private:
  HttpResponse(HttpClient::Impl* client, std::uint64_t transfer, long status)
      : client_(client), transfer_(transfer), status_(status) {}
  void abandon();
  friend std::expected<HttpResponse, NetError> post_json(HttpClient& client,
                                                         std::string_view path,
                                                         const nlohmann::json& body,
                                                         std::optional<std::string_view> bearer);
  friend std::expected<nlohmann::json, NetError> read_json(HttpResponse response);

  HttpClient::Impl* client_ = nullptr;
  std::uint64_t transfer_ = 0;
  long status_ = 0;
};

// POSTs `body` as compact JSON (members of objects in byte order of their
// names) to the origin followed by `path`, and waits for the reply's head.
// With `bearer`, an Authorization header "Bearer <bearer>" is sent; a value
// that a header cannot carry (a control character other than tab, or DEL)
// fails before anything is sent.
[[nodiscard]] std::expected<HttpResponse, NetError> post_json(
    HttpClient& client, std::string_view path, const nlohmann::json& body,
    std::optional<std::string_view> bearer = std::nullopt);

// 401/403: Refused; another status outside 200..299: Unreachable (the body
// is not read). Otherwise the whole body, read within the request time-out,
// as one JSON value; a failed or late read or a body that is not JSON:
// BadResponse.
[[nodiscard]] std::expected<nlohmann::json, NetError> read_json(HttpResponse response);

// Mints a one-time ticket with the page's access token, sent untouched.
[[nodiscard]] std::expected<std::string, NetError> mint_ticket(HttpClient& client,
                                                               std::string_view access_token);

struct RedeemedSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
};
// Turns a ticket into a session. The user id must be a non-empty string;
// the two tokens must be strings, possibly empty.
[[nodiscard]] std::expected<RedeemedSession, NetError> redeem_ticket(HttpClient& client,
                                                                    std::string_view ticket);

struct RefreshedTokens {
  std::string access_token;
  std::string refresh_token;
};
// The refresh exchange: renews the sign-in with a stored refresh token. The
// reply's `token` and `refreshToken` must be strings, of any length.
[[nodiscard]] std::expected<RefreshedTokens, NetError> refresh_exchange(
    HttpClient& client, std::string_view refresh_token);

// The sign-out-everywhere exchange. Its reply, and any failure, is ignored.
void logout_exchange(HttpClient& client, std::string_view refresh_token);

}  // namespace shared_signin
