#include "commands.hpp"

#include <array>
#include <string_view>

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
    auto args = call.args();
    auto text = args.required<std::string>("text");
    if (fail_on_error(call, text))
        return;
    auto lang = args.optional<std::string>("lang");
    if (fail_on_error(call, lang))
        return;
    auto rate = args.optional<double>("rate");
    if (fail_on_error(call, rate))
        return;
    auto spoken = tts_speak(*text, *lang, static_cast<float>(rate->value_or(1.0)));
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
    auto args = call.args();
    auto filename = args.required<std::string>("filename");
    if (fail_on_error(call, filename))
        return;
    auto total = args.optional<std::uint64_t>("total");
    if (fail_on_error(call, total))
        return;
    call.send(to_json(update_begin(**slot, *filename, total->value_or(0))));
}

void update_chunk_command(Invoke& call)
{
    const shell::App& app = call.app();
    auto slot = call.state<UpdateSlot>();
    if (fail_on_error(call, slot))
        return;
    auto data = call.args().required<std::string>("data");
    if (fail_on_error(call, data))
        return;
    call.send(to_json(update_chunk(&app, **slot, *data)));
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
    auto args = call.args();
    auto op = args.required<std::string>("op");
    if (fail_on_error(call, op))
        return;
    auto width = args.optional<double>("width");
    if (fail_on_error(call, width))
        return;
    auto height = args.optional<double>("height");
    if (fail_on_error(call, height))
        return;
    call.send(to_json(window_ctl(*window, *op, *width, *height)));
}

void open_window_command(Invoke& call)
{
    auto args = call.args();
    OpenWindowArgs open;
    auto url = args.required<std::string>("url");
    if (fail_on_error(call, url))
        return;
    open.url = std::move(*url);
    auto width = args.optional<double>("width");
    if (fail_on_error(call, width))
        return;
    auto height = args.optional<double>("height");
    if (fail_on_error(call, height))
        return;
    auto label = args.optional<std::string>("label");
    if (fail_on_error(call, label))
        return;
    auto title = args.optional<std::string>("title");
    if (fail_on_error(call, title))
        return;
    open.width = *width;
    open.height = *height;
    open.label = std::move(*label);
    open.title = std::move(*title);
    call.send(to_json(open_window(call.app(), open)));
}

void open_app_window_command(Invoke& call)
{
    auto url = call.args().required<std::string>("url");
    if (fail_on_error(call, url))
        return;
    call.send(to_json(open_app_window(*url)));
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
