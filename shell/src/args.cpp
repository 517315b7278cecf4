#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "shell/invoke.hpp"

namespace shell {

Payload Payload::from_json(Json value) {
    Payload p;
    p.json_ = std::move(value);
    return p;
}

Payload Payload::from_bytes(std::vector<std::uint8_t> bytes) {
    Payload p;
    p.bytes_ = std::move(bytes);
    p.is_bytes_ = true;
    return p;
}

namespace {

constexpr std::size_t kShownTextChars = 40;

// A text built by C++ code may hold invalid UTF-8; never throw for it.
std::string dump_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// How the reader names a value it did not expect, with the value itself
// for scalars ("string \"abc\"", "integer `-1`").
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";  // numbers are ASCII
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            if (s.size() <= kShownTextChars) return "string " + dump_text(v);
            // Cut on a character boundary so that the text stays UTF-8.
            std::size_t cut = kShownTextChars;
            while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
            return "string " + dump_text(Json(s.substr(0, cut))) + "...";
        }
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        case Json::value_t::binary: return "bytes";
        case Json::value_t::discarded: break;
    }
    return "value";
}

template <class T>
struct Reader;

template <>
struct Reader<std::string_view> {
    static constexpr const char* expected = "a string";
    static std::optional<std::string_view> read(const Json& v, bool& range) {
        range = false;
        if (!v.is_string()) return std::nullopt;
        return std::string_view(v.get_ref<const std::string&>());
    }
};

// A copy of what the view reader sees.
template <>
struct Reader<std::string> {
    static constexpr const char* expected = Reader<std::string_view>::expected;
    static std::optional<std::string> read(const Json& v, bool& range) {
        auto view = Reader<std::string_view>::read(v, range);
        if (!view) return std::nullopt;
        return std::string(*view);
    }
};

template <>
struct Reader<bool> {
    static constexpr const char* expected = "a boolean";
    static std::optional<bool> read(const Json& v, bool& range) {
        range = false;
        if (!v.is_boolean()) return std::nullopt;
        return v.get<bool>();
    }
};

template <>
struct Reader<double> {
    static constexpr const char* expected = "a number";
    static std::optional<double> read(const Json& v, bool& range) {
        range = false;
        if (!v.is_number()) return std::nullopt;
        return v.get<double>();
    }
};

template <>
struct Reader<std::uint64_t> {
    static constexpr const char* expected = "an unsigned 64-bit integer";
    static std::optional<std::uint64_t> read(const Json& v, bool& range) {
        range = false;
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if (i >= 0) return static_cast<std::uint64_t>(i);
            // A negative integer has the right type but a value out of range.
            range = true;
            return std::nullopt;
        }
        return std::nullopt;
    }
};

template <>
struct Reader<std::int64_t> {
    static constexpr const char* expected = "a signed 64-bit integer";
    static std::optional<std::int64_t> read(const Json& v, bool& range) {
        range = false;
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                range = true;
                return std::nullopt;
            }
            return static_cast<std::int64_t>(u);
        }
        if (v.is_number_integer()) return v.get<std::int64_t>();
        return std::nullopt;
    }
};

template <>
struct Reader<Json> {
    static constexpr const char* expected = "a value";
    static std::optional<Json> read(const Json& v, bool& range) {
        range = false;
        return v;
    }
};

std::string invalid_prefix(std::string_view command, std::string_view key) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    return out;
}

std::string missing_text(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out += command;
    out += " missing required key ";
    out += key;
    return out;
}

// The member `key`, or null when absent; an error when the payload cannot
// carry named arguments at all.
Result<const Json*> member(std::string_view command, const Payload& payload, std::string_view key) {
    if (payload.is_bytes()) {
        std::string text = invalid_prefix(command, key);
        text += "expected a value for key `";
        text += key;
        text += "`, got a byte payload";
        return std::unexpected(std::move(text));
    }
    const Json& json = payload.json();
    if (json.is_null()) return nullptr;
    if (!json.is_object())
        return std::unexpected(invalid_prefix(command, key) + "invalid type: " + describe(json) +
                               ", expected an object of named arguments");
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return nullptr;
    return &*it;
}

template <class T>
Result<T> convert(std::string_view command, std::string_view key, const Json& v) {
    bool range = false;
    if (auto value = Reader<T>::read(v, range)) return std::move(*value);
    return std::unexpected(invalid_prefix(command, key) + (range ? "invalid value: " : "invalid type: ") +
                           describe(v) + ", expected " + Reader<T>::expected);
}

}  // namespace

template <ArgValue T>
Result<T> Args::required(std::string_view key) const {
    auto m = member(command_, *payload_, key);
    if (!m) return std::unexpected(std::move(m.error()));
    if (*m == nullptr) return std::unexpected(missing_text(command_, key));
    return convert<T>(command_, key, **m);
}

template <ArgValue T>
Result<std::optional<T>> Args::optional(std::string_view key) const {
    auto m = member(command_, *payload_, key);
    if (!m) return std::unexpected(std::move(m.error()));
    if (*m == nullptr) return std::optional<T>{};
    auto value = convert<T>(command_, key, **m);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

template Result<std::string> Args::required<std::string>(std::string_view) const;
template Result<std::string_view> Args::required<std::string_view>(std::string_view) const;
template Result<bool> Args::required<bool>(std::string_view) const;
template Result<double> Args::required<double>(std::string_view) const;
template Result<std::uint64_t> Args::required<std::uint64_t>(std::string_view) const;
template Result<std::int64_t> Args::required<std::int64_t>(std::string_view) const;
template Result<Json> Args::required<Json>(std::string_view) const;
template Result<std::optional<std::string>> Args::optional<std::string>(std::string_view) const;
template Result<std::optional<std::string_view>> Args::optional<std::string_view>(std::string_view) const;
template Result<std::optional<bool>> Args::optional<bool>(std::string_view) const;
template Result<std::optional<double>> Args::optional<double>(std::string_view) const;
template Result<std::optional<std::uint64_t>> Args::optional<std::uint64_t>(std::string_view) const;
template Result<std::optional<std::int64_t>> Args::optional<std::int64_t>(std::string_view) const;
template Result<std::optional<Json>> Args::optional<Json>(std::string_view) const;

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (sink_) send(std::unexpected("command " + command_ + " ended without a reply"));
        command_ = std::move(other.command_);
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) send(std::unexpected("command " + command_ + " ended without a reply"));
}

void Reply::send(Result<Json> result) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(result));
}

}  // namespace shell
