#include "speech.hpp"

#include <sys/wait.h>

#include <cmath>
#include <limits>

#include <weburl/unicode.hpp>

#include "process.hpp"

namespace rix {

int engine_rate(float rate)
{
    if (rate < 0.1f)
        rate = 0.1f;
    if (rate > 2.0f)
        rate = 2.0f;
    float x = (rate - 1.0f) * 100.0f;
    float rounded = std::round(x);  // halves away from zero
    int value = 0;
    if (std::isnan(rounded))
        value = 0;
    else if (rounded >= static_cast<float>(std::numeric_limits<int>::max()))
        value = std::numeric_limits<int>::max();
    else if (rounded <= static_cast<float>(std::numeric_limits<int>::min()))
        value = std::numeric_limits<int>::min();
    else
        value = static_cast<int>(rounded);
    if (value < -100)
        value = -100;
    if (value > 100)
        value = 100;
    return value;
}

std::string_view language_part(std::string_view lang)
{
    return lang.substr(0, lang.find_first_of("-_"));
}

std::string_view cut_speech_text(std::string_view text)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Count the lead bytes; continuation bytes belong to the previous one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == kMaxSpeechChars)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

std::vector<std::string> speak_arguments(std::string_view text, const std::optional<std::string>& lang,
                                         float rate)
{
    std::vector<std::string> args{"-r", std::to_string(engine_rate(rate))};
    if (lang) {
        args.emplace_back("-l");
        args.emplace_back(language_part(*lang));
    }
    args.emplace_back("--");
    args.emplace_back(text);
    return args;
}

namespace {

constexpr const char* kBackend = "spd-say";

bool probed = false;
bool available = false;

void cancel_run(const std::string& backend)
{
    const std::string argv[] = {backend, "-C"};
    (void)run_and_wait(argv, Output::Inherit);
}

}  // namespace

std::optional<std::string> tts_backend()
{
    const std::string argv[] = {"which", kBackend};
    auto status = run_and_wait(argv, Output::Discard);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        return std::string(kBackend);
    return std::nullopt;
}

bool tts_available()
{
    if (!probed) {
        available = tts_backend().has_value();
        probed = true;
    }
    return available;
}

void tts_stop()
{
    if (auto backend = tts_backend())
        cancel_run(*backend);
}

std::expected<void, std::string> tts_speak(std::string_view text, const std::optional<std::string>& lang,
                                     float rate)
{
    auto backend = tts_backend();
    if (!backend)
        return std::unexpected(std::string("no tts backend"));
    std::string_view cut = cut_speech_text(text);
    if (weburl::trim_white_space(cut).empty())
        return {};
    cancel_run(*backend);
    std::vector<std::string> argv{*backend};
    for (std::string& arg : speak_arguments(cut, lang, rate))
        argv.push_back(std::move(arg));
    return spawn_detached(argv, Output::Discard);
}

}  // namespace rix
