#include "commands.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <weburl/url.hpp>

#include "own_page.hpp"
#include "signin_commands.hpp"
#include "speech.hpp"
#include "start_address.hpp"
#include "update.hpp"
#include "windows.hpp"

namespace rix {

namespace {

using shell::Invoke;
using shell::Json;

// Rejects the call with the result's error; true when it did.
template <class T>
bool fail_on_error(Invoke& call, const shell::Result<T>& result)
{
    if (result)
        return false;
    call.reject(result.error());
    return true;
}

// One named argument a command reads, and the type it is read as.
template <shell::ArgValue T>
struct Required {
    using Value = T;
    std::string_view key;
    [[nodiscard]] shell::Result<Value> read(const shell::Args& args) const { return args.required<T>(key); }
};
template <shell::ArgValue T>
struct Optional {
    using Value = std::optional<T>;
    std::string_view key;
    [[nodiscard]] shell::Result<Value> read(const shell::Args& args) const { return args.optional<T>(key); }
};

template <class Key>
bool read_arg(Invoke& call, const shell::Args& args, const Key& key, typename Key::Value& out)
{
    auto value = key.read(args);
    if (fail_on_error(call, value))
        return false;
    out = std::move(*value);
    return true;
}

// Reads the arguments in the order given. The first that fails rejects the
// call with its own error and the rest are not read, so a page always hears
// about the earliest bad key; none then.
template <class... Keys>
std::optional<std::tuple<typename Keys::Value...>> read_args(Invoke& call, const Keys&... keys)
{
    const shell::Args args = call.args();
    std::tuple<typename Keys::Value...> values;
    const bool read = std::apply([&](auto&... out) { return (read_arg(call, args, keys, out) && ...); }, values);
    if (!read)
        return std::nullopt;
    return values;
}

// A command's result as its reply: the value as JSON (null for none), or
// the error text.
template <class T>
shell::Result<Json> to_json(shell::Result<T> result)
{
    if (!result)
        return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>)
        return Json(nullptr);
    else
        return Json(std::move(*result));
}

// ---- gate and readiness ----

void gate(Invoke& call)
{
    auto window = own_page_caller(call, "gate: not the application's own page");
    if (!window)
        return;
    if (auto shown = window->show(); !shown)
        return call.reject(shown.error());
    call.resolve(nullptr);
}

void app_ready(Invoke& call)
{
    if (own_page_caller(call, "ready: not the application's own page"))
        call.resolve(nullptr);
}

// ---- speech ----

void speech_stop(Invoke& call)
{
    tts_stop();
    call.resolve(nullptr);
}

void speech_available(Invoke& call) { call.resolve(tts_available()); }

void speech_speak(Invoke& call)
{
    auto args = read_args(call, Required<std::string>{"text"}, Optional<std::string>{"lang"},
                          Optional<double>{"rate"});
    if (!args)
        return;
    const auto& [text, lang, rate] = *args;
    auto spoken = tts_speak(text, lang, static_cast<float>(rate.value_or(1.0)));
    if (!spoken)
        return call.reject(spoken.error());
    call.resolve(nullptr);
}

// ---- self-update ----

void update_begin_command(Invoke& call)
{
    auto slot = call.state<UpdateSlot>();
    if (fail_on_error(call, slot))
        return;
    auto args = read_args(call, Required<std::string>{"filename"}, Optional<std::uint64_t>{"total"});
    if (!args)
        return;
    const auto& [filename, total] = *args;
    call.send(to_json(update_begin(**slot, filename, total.value_or(0))));
}

void update_chunk_command(Invoke& call)
{
    const shell::App& app = call.app();
    auto slot = call.state<UpdateSlot>();
    if (fail_on_error(call, slot))
        return;
    // A chunk is large: read in place, not copied.
    auto args = read_args(call, Required<std::string_view>{"data"});
    if (!args)
        return;
    const auto& [data] = *args;
    call.send(to_json(update_chunk(&app, **slot, data)));
}

void update_install_command(Invoke& call)
{
    const shell::App& app = call.app();
    auto slot = call.state<UpdateSlot>();
    if (fail_on_error(call, slot))
        return;
    call.send(to_json(update_install(app, **slot)));
}

// ---- windows ----

void window_ctl_command(Invoke& call)
{
    auto window = call.window();
    if (fail_on_error(call, window))
        return;
    auto args = read_args(call, Required<std::string>{"op"}, Optional<double>{"width"},
                          Optional<double>{"height"});
    if (!args)
        return;
    const auto& [op, width, height] = *args;
    call.send(to_json(window_ctl(*window, op, width, height)));
}

void open_window_command(Invoke& call)
{
    auto args = read_args(call, Required<std::string>{"url"}, Optional<double>{"width"},
                          Optional<double>{"height"}, Optional<std::string>{"label"},
                          Optional<std::string>{"title"});
    if (!args)
        return;
    auto& [url, width, height, label, title] = *args;
    const OpenWindowArgs open{std::move(url), width, height, std::move(label), std::move(title)};
    call.send(to_json(open_window(call.app(), open)));
}

void open_app_window_command(Invoke& call)
{
    auto args = read_args(call, Required<std::string>{"url"});
    if (!args)
        return;
    const auto& [url] = *args;
    call.send(to_json(open_app_window(url)));
}

struct Command {
    std::string_view name;
    Runs runs;
    void (*body)(Invoke&);
};

constexpr std::array kCommands = {
    Command{"tts_stop", Runs::Inline, speech_stop},
    Command{"tts_speak", Runs::Inline, speech_speak},
    Command{"tts_available", Runs::Inline, speech_available},
    Command{"tolva_gate_open", Runs::Inline, gate},
    Command{"tolva_gate_show", Runs::Inline, gate},
    Command{"tolva_app_ready", Runs::Inline, app_ready},
    Command{"tolva_window_ctl", Runs::Task, window_ctl_command},
    Command{"tolva_open_window", Runs::Task, open_window_command},
    Command{"tolva_open_app_window", Runs::Inline, open_app_window_command},
    Command{"tolva_update_begin", Runs::Inline, update_begin_command},
    Command{"tolva_update_chunk", Runs::Inline, update_chunk_command},
    Command{"tolva_update_install", Runs::Inline, update_install_command},
    Command{"tolva_signin_mint", Runs::Task, signin_mint_command},
    Command{"tolva_signin_share", Runs::Task, signin_share_command},
    Command{"tolva_signin_state", Runs::Inline, signin_state_command},
    Command{"tolva_signin_forget", Runs::Task, signin_forget_command},
    Command{"tolva_signin_forget_here", Runs::Task, signin_forget_here_command},
};

const Command* find_command(std::string_view name)
{
    for (const Command& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

}  // namespace

std::optional<Runs> command_runs(std::string_view name)
{
    if (const Command* command = find_command(name))
        return command->runs;
    return std::nullopt;
}

bool invoke_handler(Invoke&& call)
{
    const Command* command = find_command(call.command());
    if (command == nullptr)
        return false;
    if (command->runs == Runs::Inline) {
        command->body(call);
    } else {
        shell::App app = call.app();
        app.runtime().spawn([body = command->body, call = std::move(call)]() mutable { body(call); });
    }
    return true;
}

}  // namespace rix
