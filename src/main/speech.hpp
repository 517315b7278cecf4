// Speech through the speech-dispatcher client spd-say.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rix {

inline constexpr std::size_t kMaxSpeechChars = 400;

// The speech engine's rate (-90..100) for a page rate, in 32-bit floating
// point with halves rounded away from zero.
[[nodiscard]] int engine_rate(float rate);

// `lang` up to its first '-' or '_'.
[[nodiscard]] std::string_view language_part(std::string_view lang);

// The first `kMaxSpeechChars` code points of `text`.
[[nodiscard]] std::string_view cut_speech_text(std::string_view text);

// The arguments after the program name for speaking `text` (already cut).
[[nodiscard]] std::vector<std::string> speak_arguments(std::string_view text,
                                                       const std::optional<std::string>& lang,
                                                       float rate);

// "spd-say" when `which` finds it, else none. Blocks until `which` ends.
[[nodiscard]] std::optional<std::string> tts_backend();

// Whether speech exists; probed once per process (main thread only).
[[nodiscard]] bool tts_available();

// Stops what is being spoken. Always succeeds.
void tts_stop();

// Stops what is being spoken and speaks `text`. Error text on failure.
[[nodiscard]] std::expected<void, std::string> tts_speak(std::string_view text,
                                                   const std::optional<std::string>& lang,
                                                   float rate);

}  // namespace rix
