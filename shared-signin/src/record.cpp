#include "shared_signin/record.hpp"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "shared_signin/dir.hpp"

namespace shared_signin {
namespace {

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool user_id_ok(std::string_view user_id) {
  if (user_id.size() < kUserIdMinBytes || user_id.size() > kUserIdMaxBytes) return false;
  for (unsigned char c : user_id) {
    if (!is_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool refresh_token_ok(std::string_view token) {
  return token.size() >= kRefreshTokenMinBytes && token.size() <= kRefreshTokenMaxBytes &&
         !token_has_bad_char(token);
}

// A SAX consumer that accepts only the record's two JSON forms and keeps
// the four values. Returning false from any event ends the parse.
class RecordReader {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // Members, or array positions in this order.
  enum Field : std::size_t { kV, kUserId, kRefreshToken, kUpdatedAt, kFieldCount };

  bool null() { return scalar_of_other_type(); }
  bool boolean(bool) { return scalar_of_other_type(); }
  bool number_float(number_float_t, const string_t&) { return scalar_of_other_type(); }
  bool binary(binary_t&) { return scalar_of_other_type(); }

  bool number_integer(number_integer_t value) {
    auto field = take_value_slot();
    if (!field) return false;
    if (*field == kSkip) return true;
    if (*field == kV) return set_version(value >= 0 ? static_cast<std::uint64_t>(value) : 256);
    if (*field == kUpdatedAt) return set_updated_at(value);
    return false;
  }

  bool number_unsigned(number_unsigned_t value) {
    auto field = take_value_slot();
    if (!field) return false;
    if (*field == kSkip) return true;
    if (*field == kV) return set_version(value);
    if (*field == kUpdatedAt) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
      }
      return set_updated_at(static_cast<std::int64_t>(value));
    }
    return false;
  }

  bool string(string_t& value) {
    auto field = take_value_slot();
    if (!field) return false;
    if (*field == kSkip) return true;
    if (*field == kUserId) {
      user_id_ = std::move(value);
      return true;
    }
    if (*field == kRefreshToken) {
      refresh_token_ = std::move(value);
      return true;
    }
    return false;
  }

  bool start_object(std::size_t) { return start_container(Form::Object); }
  bool start_array(std::size_t) { return start_container(Form::Array); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  bool key(string_t& name) {
    if (skip_depth_ > 0) return true;
    static constexpr std::array<std::string_view, kFieldCount> kNames = {
        "v", "user_id", "refresh_token", "updated_at"};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (name == kNames[i]) {
        if (seen_[i]) return false;  // a member given twice
        seen_[i] = true;
        pending_ = i;
        return true;
      }
    }
    pending_ = kSkip;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  [[nodiscard]] bool complete() const { return complete_; }
  [[nodiscard]] std::uint8_t version() const { return version_; }
  [[nodiscard]] std::int64_t updated_at() const { return updated_at_; }
  std::string& user_id() { return user_id_; }
  std::string& refresh_token() { return refresh_token_; }

 private:
  enum class Form { None, Object, Array };
  static constexpr std::size_t kSkip = kFieldCount;
  static constexpr std::size_t kNone = kFieldCount + 1;

  // The field that the value now arriving belongs to, kSkip for a value to
  // ignore, or none when no value is allowed here.
  std::optional<std::size_t> take_value_slot() {
    if (skip_depth_ > 0) return kSkip;
    if (form_ == Form::Object) {
      const std::size_t field = pending_;
      pending_ = kNone;
      if (field == kNone) return std::nullopt;
      return field;
    }
    if (form_ == Form::Array && depth_ == 1) {
      if (array_length_ >= kFieldCount) return std::nullopt;  // a fifth element
      seen_[array_length_] = true;
      return array_length_++;
    }
    return std::nullopt;  // a scalar at the top level
  }

  bool scalar_of_other_type() {
    auto field = take_value_slot();
    return field && *field == kSkip;
  }

  bool set_version(std::uint64_t value) {
    if (value > std::numeric_limits<std::uint8_t>::max()) return false;
    version_ = static_cast<std::uint8_t>(value);
    return true;
  }

  bool set_updated_at(std::int64_t value) {
    updated_at_ = value;
    return true;
  }

  bool start_container(Form form) {
    if (depth_ == 0) {
      if (complete_) return false;
      form_ = form;
      depth_ = 1;
      return true;
    }
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    // Only the value of a member we do not know may be a container.
    if (form_ == Form::Object && pending_ == kSkip) {
      pending_ = kNone;
      skip_depth_ = 1;
      return true;
    }
    return false;
  }

  bool end_container() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    depth_ = 0;
    const bool required = seen_[kV] && seen_[kUserId] && seen_[kRefreshToken];
    if (form_ == Form::Array && array_length_ < 3) return false;
    if (!required) return false;
    complete_ = true;
    return true;
  }

  Form form_ = Form::None;
  int depth_ = 0;
  int skip_depth_ = 0;
  std::size_t pending_ = kNone;
  std::size_t array_length_ = 0;
  std::array<bool, kFieldCount> seen_{};
  bool complete_ = false;

  std::uint8_t version_ = 0;
  std::string user_id_;
  std::string refresh_token_;
  std::int64_t updated_at_ = 0;
};

}  // namespace

bool token_has_bad_char(std::string_view token) {
  for (unsigned char c : token) {
    if (is_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~':
        continue;
      default:
        return true;
    }
  }
  return false;
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id,
                                                 std::string_view refresh_token) {
  if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token)) return std::nullopt;
  return SharedRecord(std::string(user_id), std::string(refresh_token), now_ms());
}

std::string SharedRecord::to_json() const {
  nlohmann::ordered_json object;
  object["v"] = v_;
  object["user_id"] = user_id_;
  object["refresh_token"] = refresh_token_;
  object["updated_at"] = updated_at_;
  return object.dump();
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // The parser would step over a byte order mark; a record has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RecordReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                       nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed || !reader.complete()) return std::nullopt;
  if (reader.version() != kSharedRecordVersion) return std::nullopt;
  if (!user_id_ok(reader.user_id()) || !refresh_token_ok(reader.refresh_token())) {
    return std::nullopt;
  }
  return SharedRecord(std::move(reader.user_id()), std::move(reader.refresh_token()),
                      reader.updated_at());
}

}  // namespace shared_signin
