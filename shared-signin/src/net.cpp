/*
 * Runs the sign-in exchanges as blocking HTTPS POSTs over libcurl's multi interface. A call such
 * as redeem_ticket builds a JSON body and passes it to exchange: post_json starts the transfer and
 * drives it until the reply's head is in, then read_json judges the status, drives the same
 * transfer to its end and parses the body. The transfer's state lives in HttpClient::Impl, which
 * libcurl's callbacks fill while drive runs. An HttpResponse holds a pointer to that Impl and the
 * transfer's number, which shows whether it is still the current one.
 */
#include "shared_signin/net.hpp"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <tolva/build_settings.hpp>

#include "curl_library.hpp"

namespace shared_signin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectTimeout{4000};
constexpr std::chrono::milliseconds kRequestTimeout{8000};
constexpr std::chrono::milliseconds kFallbackRequestTimeout{30000};

// A header value cannot hold a control character other than tab, nor DEL.
bool header_value_ok(std::string_view value) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // count as below 0x20 and be refused.
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

bool is_refused(long status) { return status == 401 || status == 403; }
bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string_view panel_origin() { return tolva::build::kPanelOrigin; }

// Lives on the heap, so its address, which libcurl's callbacks and each HttpResponse hold, stays
// the same when the HttpClient is moved.
struct HttpClient::Impl {
  std::string origin;
  Settings settings;
  const detail::CurlLibrary* curl = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  // The transfer in progress; one at a time. A response detaches only the
  // transfer it came from.
  std::uint64_t transfer = 0;
  bool attached = false;
  // libcurl does not copy the header list, so it is kept here until the transfer has been
  // detached.
  curl_slist* headers = nullptr;
  long status = 0;
  bool head_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string body;

  // The easy handle must leave the multi handle before either is freed. Either can be null when
  // build gave up early.
  ~Impl() {
    detach();
    if (easy != nullptr) curl->easy_cleanup(easy);
    if (multi != nullptr) curl->multi_cleanup(multi);
  }

  // Ends the transfer; one whose body was not read closes its connection.
  void detach() {
    if (attached) {
      curl->multi_remove_handle(multi, easy);
      attached = false;
    }
    curl->slist_free_all(headers);
    headers = nullptr;
  }

  // libcurl calls this once for each complete header line. In "HTTP/1.1 200 OK" the space is at
  // index 8, so the line needs at least 12 characters, and indexes 9 to 11 give 200.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new head (an interim 1xx reply may come first).
      self->head_done = false;
      self->status = 0;
      const auto space = line.find(' ');
      if (space != std::string_view::npos && line.size() >= space + 4) {
        long code = 0;
        for (std::size_t i = space + 1; i < space + 4; ++i) {
          // A code that is not three digits leaves status at 0, so the empty line does not set
          // head_done and post_json ends with Unreachable.
          if (line[i] < '0' || line[i] > '9') return size * count;
          code = code * 10 + (line[i] - '0');
        }
        self->status = code;
      }
    } else if (line == "\r\n" || line == "\n") {
      // After a "100 Continue" head the empty line leaves head_done false, and the wait goes on
      // for the final head. A 3xx does end the wait, since libcurl follows redirects only when
      // told to.
      if (self->status >= 200) self->head_done = true;
    }
    return size * count;
  }

  // Can run while post_json still waits for the head, as the first body bytes may arrive together
  // with it. Returning another count than the one given would make libcurl fail the transfer.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->body.append(data, size * count);
    return size * count;
  }

  // build calls this to test that libcurl takes the settings, and begin calls it again because
  // easy_reset clears them. setopt is variadic, so the time-out must be passed as a long.
  bool apply_settings() {
    if (settings.user_agent &&
        curl->easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent->c_str()) != CURLE_OK) {
      return false;
    }
    if (settings.connect_timeout &&
        curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings.connect_timeout->count())) != CURLE_OK) {
      return false;
    }
    return true;
  }

  // Sets up a POST and hands it to the multi handle.
  bool begin(const std::string& url, const std::string& json, std::optional<std::string_view> bearer) {
    detach();
    // The new number makes an earlier HttpResponse stale, so its destructor cannot detach this
    // transfer.
    ++transfer;
    curl->easy_reset(easy);
    status = 0;
    head_done = false;
    finished = false;
    result = CURLE_OK;
    body.clear();

    const auto append = [this](const std::string& header) {
      // A failed append returns null and leaves the old list intact, so `headers` changes only on
      // success and detach can still free it.
      curl_slist* list = curl->slist_append(headers, header.c_str());
      if (list == nullptr) return false;
      headers = list;
      return true;
    };
    // "Expect:" drops the "100 Continue" round trip for larger bodies. The
    // Authorization header stays out of every log: libcurl's verbose output
    // is off, and HTTP/1.1 (below) has no header compression tables.
    if (!append("Content-Type: application/json") || !append("Expect:") ||
        (bearer && !append("Authorization: Bearer " + std::string(*bearer)))) {
      return false;
    }

    // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once; the copy
    // is needed because post_json's `text` is gone before the body is read. An origin with a
    // scheme other than https makes the transfer fail. NOSIGNAL keeps libcurl from using signals,
    // which matters in a program with several threads.
    const bool ok =
        apply_settings() &&
        curl->easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        // A proxy tunnel's own "200" must not pass for the reply's head.
        curl->easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
            CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size())) ==
            CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, json.c_str()) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body) == CURLE_OK &&
        curl->easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
    if (!ok) return false;
    if (curl->multi_add_handle(multi, easy) != CURLM_OK) return false;
    attached = true;
    return true;
  }

  enum class Until { Head, End };

  // Runs the transfer until its head has arrived or it has ended, or until
  // `deadline`. True when the wanted point was reached (for End: with
  // success).
  bool drive(Until until, Clock::time_point deadline) {
    for (;;) {
      int running = 0;
      // A failure of the multi handle itself is recorded as a finished, failed transfer, so the
      // loop ends now and not at the deadline.
      if (curl->multi_perform(multi, &running) != CURLM_OK) {
        finished = true;
        result = CURLE_FAILED_INIT;
      }
      int queued = 0;
      while (CURLMsg* message = curl->multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      // Tested before `finished`, because a short reply can bring its head and its end in one
      // pass.
      if (until == Until::Head && head_done) return true;
      // `finished` and `result` stay set between calls, so a reply that ended while post_json
      // waited lets read_json's call return at once.
      if (finished) return until == Until::End && result == CURLE_OK;

      const auto now = Clock::now();
      if (now >= deadline) return false;
      // Rounding up turns 0.4 ms left into 1 ms; rounding down would give 0 and spin until the
      // deadline. The cap of 1000 keeps the value within int.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
      curl->multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }

  static std::unique_ptr<Impl> build(const detail::CurlLibrary& curl, std::string_view origin,
                                     Settings settings) {
    auto impl = std::make_unique<Impl>();
    // Set first, because the destructor calls through it, also when build gives up below.
    impl->curl = &curl;
    impl->origin = origin;
    impl->settings = std::move(settings);
    impl->multi = curl.multi_init();
    impl->easy = curl.easy_init();
    if (impl->multi == nullptr || impl->easy == nullptr || !impl->apply_settings()) return nullptr;
    return impl;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const std::string& HttpClient::origin() const { return impl_->origin; }
const HttpClient::Settings& HttpClient::settings() const { return impl_->settings; }

// Returns a working client or ends the process, so callers have no error to handle.
HttpClient http_client(std::string_view origin) {
  std::string why;
  if (const detail::CurlLibrary* curl = detail::curl_library(&why)) {
    if (auto impl = HttpClient::Impl::build(
            *curl, origin, {std::string(kUserAgent), kConnectTimeout, kRequestTimeout})) {
      return HttpClient(std::move(impl));
    }
    if (auto impl = HttpClient::Impl::build(*curl, origin, {std::nullopt, std::nullopt,
                                                            kFallbackRequestTimeout})) {
      return HttpClient(std::move(impl));
    }
  }
  // `why` is empty when libcurl did load but neither build succeeded; the message then has no
  // reason.
  const std::string text =
      "shared-signin: cannot build an HTTP client" + (why.empty() ? std::string() : ": " + why) + "\n";
  std::fputs(text.c_str(), stderr);
  std::abort();
}

HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : client_(other.client_), transfer_(other.transfer_), status_(other.status_) {
  other.client_ = nullptr;
}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    abandon();
    client_ = other.client_;
    transfer_ = other.transfer_;
    status_ = other.status_;
    other.client_ = nullptr;
  }
  return *this;
}

HttpResponse::~HttpResponse() { abandon(); }

void HttpResponse::abandon() {
  // A later post_json may have replaced the transfer: a response numbered 3 leaves the client
  // alone once its counter is at 4.
  if (client_ != nullptr && client_->transfer == transfer_) client_->detach();
  client_ = nullptr;
}

std::expected<HttpResponse, NetError> post_json(HttpClient& client, std::string_view path,
                                                const nlohmann::json& body,
                                                std::optional<std::string_view> bearer) {
  HttpClient::Impl& impl = *client.impl_;
  std::string text;
  try {
    // Compact; nlohmann::json keeps object members in byte order of names.
    text = body.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(NetError::Unreachable);  // not valid UTF-8: no request
  }
  if (bearer && !header_value_ok(*bearer)) return std::unexpected(NetError::Unreachable);

  std::string url = impl.origin;
  url += path;
  // Taken before the connection is made, so with the normal settings a connect of 3 s leaves 5 s
  // for the head.
  const auto deadline = Clock::now() + impl.settings.request_timeout;
  if (!impl.begin(url, text, bearer)) {
    // begin may have stopped with part of the header list built; this frees it.
    impl.detach();
    return std::unexpected(NetError::Unreachable);
  }
  if (!impl.drive(HttpClient::Impl::Until::Head, deadline)) {
    impl.detach();
    return std::unexpected(NetError::Unreachable);
  }
  return HttpResponse(&impl, impl.transfer, impl.status);
}

// `response` is held by value, so its destructor ends the transfer on each return, also when the
// status alone decides and the body stays unread.
std::expected<nlohmann::json, NetError> read_json(HttpResponse response) {
  if (is_refused(response.status())) return std::unexpected(NetError::Refused);
  if (!is_success(response.status())) return std::unexpected(NetError::Unreachable);
  HttpClient::Impl& impl = *response.client_;
  // A newer exchange has reset the body and the flags, so they no longer belong to this response.
  if (impl.transfer != response.transfer_) return std::unexpected(NetError::BadResponse);
  const auto deadline = Clock::now() + impl.settings.request_timeout;
  if (!impl.drive(HttpClient::Impl::Until::End, deadline)) {
    return std::unexpected(NetError::BadResponse);
  }
  // Without exceptions a syntax error gives a discarded value. An empty body is such an error, so
  // a 204 reply ends as BadResponse.
  nlohmann::json value = nlohmann::json::parse(impl.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(NetError::BadResponse);
  return value;
}

namespace {

// The string member `name` of `object`, when it has one.
const std::string* string_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  // Points into `object`, so callers copy the text before their reply goes out of scope.
  return it->get_ptr<const std::string*>();
}

std::expected<nlohmann::json, NetError> exchange(HttpClient& client, std::string_view path,
                                                 const nlohmann::json& body,
                                                 std::optional<std::string_view> bearer = std::nullopt) {
  auto response = post_json(client, path, body, bearer);
  if (!response) return std::unexpected(response.error());
  return read_json(std::move(*response));
}

constexpr std::size_t kMinTicketBytes = 16;

}  // namespace

std::expected<std::string, NetError> mint_ticket(HttpClient& client,
                                                 std::string_view access_token) {
  nlohmann::json body = nlohmann::json::object();
  body["panel"] = "sarn-desktop";
  auto reply = exchange(client, "/api/sso/ticket", body, access_token);
  if (!reply) return std::unexpected(reply.error());
  const std::string* ticket = string_member(*reply, "ticket");
  // Length is the only check on the ticket's text: 15 bytes are refused, 16 pass.
  if (ticket == nullptr || ticket->size() < kMinTicketBytes) {
    return std::unexpected(NetError::BadResponse);
  }
  return *ticket;
}

std::expected<RedeemedSession, NetError> redeem_ticket(HttpClient& client,
                                                      std::string_view ticket) {
  nlohmann::json body = nlohmann::json::object();
  // A ticket that is not valid UTF-8 makes dump throw in post_json, and the caller gets
  // Unreachable with nothing sent.
  body["ticket"] = ticket;
  auto reply = exchange(client, "/api/sso/client-session", body);
  if (!reply) return std::unexpected(reply.error());
  const std::string* user_id = nullptr;
  if (reply->is_object()) {
    // The id is nested, as in {"user":{"id":"u1"},"token":"a","refreshToken":"b"}. A `user` that
    // is not an object gives null from string_member and so BadResponse.
    if (const auto user = reply->find("user"); user != reply->end()) {
      user_id = string_member(*user, "id");
    }
  }
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh_token = string_member(*reply, "refreshToken");
  if (user_id == nullptr || user_id->empty() || token == nullptr || refresh_token == nullptr) {
    return std::unexpected(NetError::BadResponse);
  }
  return RedeemedSession{*user_id, *token, *refresh_token};
}

std::expected<RefreshedTokens, NetError> refresh_exchange(HttpClient& client,
                                                          std::string_view refresh_token) {
  nlohmann::json body = nlohmann::json::object();
  body["refreshToken"] = refresh_token;
  auto reply = exchange(client, "/api/auth/refresh", body);
  if (!reply) return std::unexpected(reply.error());
  const std::string* token = string_member(*reply, "token");
  const std::string* new_refresh_token = string_member(*reply, "refreshToken");
  // Both tokens or neither: a reply with just one is an error, so a caller cannot store a
  // half-renewed pair.
  if (token == nullptr || new_refresh_token == nullptr) {
    return std::unexpected(NetError::BadResponse);
  }
  return RefreshedTokens{*token, *new_refresh_token};
}

void logout_exchange(HttpClient& client, std::string_view refresh_token) {
  // Waiting for the head tells that the request went out; the reply itself
  // is dropped unread.
  nlohmann::json body = nlohmann::json::object();
  body["everywhere"] = true;
  body["refreshToken"] = refresh_token;
  // Blocks for at most about the request time-out. On return the response's destructor detaches
  // the transfer.
  auto response = post_json(client, "/api/auth/logout", body);
  (void)response;
}

}  // namespace shared_signin
