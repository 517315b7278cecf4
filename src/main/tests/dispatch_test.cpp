#include <gtest/gtest.h>

#include "commands.hpp"

namespace rix {
namespace {

TEST(Dispatch, KnowsExactlyTheProgramsCommands)
{
    const struct {
        const char* name;
        Runs runs;
    } known[] = {
        {"tts_stop", Runs::Inline},           {"tts_speak", Runs::Inline},
        {"tts_available", Runs::Inline},      {"tolva_gate_open", Runs::Inline},
        {"tolva_gate_show", Runs::Inline},    {"tolva_app_ready", Runs::Inline},
        {"tolva_window_ctl", Runs::Task},     {"tolva_open_window", Runs::Task},
        {"tolva_open_app_window", Runs::Inline}, {"tolva_signin_mint", Runs::Task},
        {"tolva_signin_share", Runs::Task},   {"tolva_signin_state", Runs::Inline},
        {"tolva_signin_forget", Runs::Task},  {"tolva_signin_forget_here", Runs::Task},
        {"tolva_update_begin", Runs::Inline}, {"tolva_update_chunk", Runs::Inline},
        {"tolva_update_install", Runs::Inline},
    };
    for (const auto& c : known) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(command_runs(c.name), c.runs);
    }
}

TEST(Dispatch, NearMissesAreUnknown)
{
    const char* unknown[] = {
        "TTS_STOP", "tts_stop ", " tts_stop", "tolva_gate", "tolva_gate_open_", "tolva_signin_forget_her",
        "sarn_devtools", "sarn_private_window", "sarn_set_options", "", "plugin:window|title",
    };
    for (const char* name : unknown) {
        SCOPED_TRACE(name);
        EXPECT_EQ(command_runs(name), std::nullopt);
    }
    EXPECT_EQ(command_runs(std::string_view("tts_stop\0", 9)), std::nullopt);
}

}  // namespace
}  // namespace rix
