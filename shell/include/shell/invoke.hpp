// One command call from a page: its name, payload, caller and reply, and
// the reader for its arguments.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell {

// What a page sent with a call: a JSON value (normally an object of named
// arguments), or raw bytes (an ArrayBuffer or Uint8Array).
class Payload {
public:
    Payload() = default;  // JSON null
    static Payload from_json(Json value);
    static Payload from_bytes(std::vector<std::uint8_t> bytes);

    [[nodiscard]] bool is_bytes() const { return is_bytes_; }
    // The JSON value; null for a byte payload.
    [[nodiscard]] const Json& json() const { return json_; }
    // The bytes; empty for a JSON payload.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    Json json_;
    std::vector<std::uint8_t> bytes_;
    bool is_bytes_ = false;
};

// The types a named argument can be read as. A number argument as double
// takes any JSON number; as std::uint64_t or std::int64_t only an integer
// in range. Json takes any value. std::string_view views the text inside
// the payload, without a copy: it lives as long as the payload does.
template <class T>
concept ArgValue = std::same_as<T, std::string> || std::same_as<T, std::string_view> || std::same_as<T, bool> ||
                   std::same_as<T, double> || std::same_as<T, std::uint64_t> ||
                   std::same_as<T, std::int64_t> || std::same_as<T, Json>;

// Reads named arguments out of a payload. Error texts name the command and
// the key:
//   missing or null:  "command <cmd> missing required key <key>"
//   wrong type:       "invalid args `<key>` for command `<cmd>`: invalid type: <found>, expected <type>"
//                     ("invalid value: ..." for an integer out of range)
//   byte payload:     "invalid args `<key>` for command `<cmd>`: expected a value for key `<key>`, got a byte payload"
class Args {
public:
    Args(std::string_view command, const Payload& payload) : command_(command), payload_(&payload) {}

    // Missing or null fails, as does a value of another type.
    template <ArgValue T>
    [[nodiscard]] Result<T> required(std::string_view key) const;
    // Missing or null is none; a value of another type fails.
    template <ArgValue T>
    [[nodiscard]] Result<std::optional<T>> optional(std::string_view key) const;

private:
    std::string_view command_;
    const Payload* payload_;
};

// The one reply of a call. The first `send` wins; later ones are ignored.
// A reply dropped without being sent rejects the call with
// "command <cmd> ended without a reply", so a page never waits forever.
// Move-only; may be sent from any thread.
class Reply {
public:
    using Sink = std::move_only_function<void(Result<Json>)>;
    Reply(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept
        : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept;
    ~Reply();

    void send(Result<Json> result);
    void resolve(Json value) { send(std::move(value)); }
    void reject(std::string error) { send(std::unexpected(std::move(error))); }
    [[nodiscard]] bool sent() const { return !sink_; }

private:
    std::string command_;
    Sink sink_;
};

class Invoke {
public:
    Invoke(App app, std::string command, Payload payload, std::string webview_label, Reply reply)
        : app_(std::move(app)), command_(std::move(command)), payload_(std::move(payload)),
          webview_label_(std::move(webview_label)), reply_(std::move(reply)) {}
    Invoke(Invoke&&) noexcept = default;
    Invoke& operator=(Invoke&&) noexcept = default;

    // The command's name, exactly as the page sent it.
    [[nodiscard]] const std::string& command() const { return command_; }
    [[nodiscard]] const Payload& payload() const { return payload_; }
    [[nodiscard]] Args args() const { return Args(command_, payload_); }

    // Implicit arguments: the page passes nothing for them.
    [[nodiscard]] const std::string& webview_label() const { return webview_label_; }
    // The window whose webview made the call; fails with
    // "command <cmd>: the calling webview has no window" when it is gone.
    [[nodiscard]] Result<Window> window() const;
    [[nodiscard]] const App& app() const { return app_; }
    // The managed state of type T; fails with
    // "command <cmd>: state not managed" when none was registered.
    template <class T>
    [[nodiscard]] Result<std::shared_ptr<T>> state() const {
        if (auto value = app_.state<T>()) return value;
        return std::unexpected("command " + command_ + ": state not managed");
    }

    [[nodiscard]] Reply& reply() { return reply_; }
    void send(Result<Json> result) { reply_.send(std::move(result)); }
    void resolve(Json value) { reply_.resolve(std::move(value)); }
    void reject(std::string error) { reply_.reject(std::move(error)); }

private:
    App app_;
    std::string command_;
    Payload payload_;
    std::string webview_label_;
    Reply reply_;
};

}  // namespace shell
