// The shared record reader against the rules written out over a full JSON
// parse of the same text (a second, independent reading): one JSON value,
// either an object with v, user_id, refresh_token and optionally
// updated_at, none of them twice, other members ignored, or an array of 3
// or 4 of them in that order; v an integer and 1; updated_at an integer in
// the signed 64-bit range; both texts within the record's rules; no byte
// order mark. An accepted record also survives its own JSON form.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "shared_signin/record.hpp"

namespace {

using nlohmann::json;

struct Expected {
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;
};

bool user_id_ok(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

bool token_ok(const std::string& token) {
  if (token.size() < 16 || token.size() > 4096) return false;
  for (const char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

bool is_integer(const json& value) { return value.is_number_integer(); }

std::optional<std::int64_t> as_int64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<Expected> reference_record(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The top-level object's member names as they come, duplicates kept.
  std::multiset<std::string> top_keys;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) top_keys.insert(parsed.get<std::string>());
    return true;
  };
  const json value = json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false,
                                 /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;

  const json* v = nullptr;
  const json* user_id = nullptr;
  const json* token = nullptr;
  const json* updated_at = nullptr;
  if (value.is_object()) {
    for (const char* name : {"v", "user_id", "refresh_token", "updated_at"}) {
      if (top_keys.count(name) > 1) return std::nullopt;
    }
    const auto member = [&](const char* name) -> const json* {
      const auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    v = member("v");
    user_id = member("user_id");
    token = member("refresh_token");
    updated_at = member("updated_at");
  } else if (value.is_array()) {
    if (value.size() != 3 && value.size() != 4) return std::nullopt;
    v = &value[0];
    user_id = &value[1];
    token = &value[2];
    if (value.size() == 4) updated_at = &value[3];
  } else {
    return std::nullopt;
  }
  if (v == nullptr || user_id == nullptr || token == nullptr) return std::nullopt;
  if (!is_integer(*v) || as_int64(*v) != 1) return std::nullopt;
  if (!user_id->is_string() || !token->is_string()) return std::nullopt;
  Expected expected;
  expected.user_id = user_id->get<std::string>();
  expected.refresh_token = token->get<std::string>();
  if (!user_id_ok(expected.user_id) || !token_ok(expected.refresh_token)) return std::nullopt;
  if (updated_at != nullptr) {
    const auto stamp = as_int64(*updated_at);
    if (!stamp) return std::nullopt;
    expected.updated_at = *stamp;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto record = shared_signin::parse_shared_record(text);
  const auto expected = reference_record(text);
  FUZZ_CHECK_MSG(record.has_value() == expected.has_value(),
                 fuzz::shown(text) + (record ? " accepted" : " refused"));
  if (!record) return 0;

  FUZZ_CHECK(record->v() == shared_signin::kSharedRecordVersion);
  FUZZ_CHECK(record->user_id() == expected->user_id);
  FUZZ_CHECK(record->refresh_token() == expected->refresh_token);
  FUZZ_CHECK(record->updated_at() == expected->updated_at);

  const std::string written = record->to_json();
  const auto again = shared_signin::parse_shared_record(written);
  FUZZ_CHECK_MSG(again.has_value() && *again == *record, fuzz::shown(written));
  return 0;
}
