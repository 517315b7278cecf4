#include <gtest/gtest.h>

#include "speech.hpp"

namespace rix {
namespace {

TEST(EngineRate, Table)
{
    const struct {
        double rate;  // as the page sends it; the command narrows to float
        int expected;
    } cases[] = {
        {1.0, 0},   {2.0, 100},   {0.5, -50}, {1.5, 50},    {0.15, -85}, {3.0, 100},
        {0.05, -90}, {0.1, -90},  {1.125, 13}, {0.875, -13}, {1.005, 0},  {-7.0, -90},
        {1e30, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(engine_rate(static_cast<float>(c.rate)), c.expected);
    }
}

TEST(EngineRate, NotANumberIsBoundedLikeAnyOtherValue)
{
    // NaN fails both bound tests, so it reaches the mapping and becomes 0.
    EXPECT_EQ(engine_rate(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(LanguagePart, Table)
{
    EXPECT_EQ(language_part("fa-IR"), "fa");
    EXPECT_EQ(language_part("en_US"), "en");
    EXPECT_EQ(language_part("de"), "de");
    EXPECT_EQ(language_part(""), "");
    EXPECT_EQ(language_part("-x"), "");
}

TEST(SpeechText, CutCountsCodePoints)
{
    std::string ascii(500, 'a');
    EXPECT_EQ(cut_speech_text(ascii).size(), 400u);

    std::string persian;
    for (int i = 0; i < 400; ++i)
        persian += "س";  // two bytes each
    EXPECT_EQ(cut_speech_text(persian), persian);
    EXPECT_EQ(cut_speech_text(persian + "ب"), persian);

    std::string four_byte;
    for (int i = 0; i < 401; ++i)
        four_byte += "😀";
    EXPECT_EQ(cut_speech_text(four_byte).size(), 1600u);
}

TEST(SpeechArguments, InOrderWithEndOfOptions)
{
    EXPECT_EQ(speak_arguments("-C", std::string("fa-IR"), 1.5f),
              (std::vector<std::string>{"-r", "50", "-l", "fa", "--", "-C"}));
    EXPECT_EQ(speak_arguments(" hi ", std::nullopt, 1.0f), (std::vector<std::string>{"-r", "0", "--", " hi "}));
    EXPECT_EQ(speak_arguments("x", std::string(""), 1.0f),
              (std::vector<std::string>{"-r", "0", "-l", "", "--", "x"}));
}

}  // namespace
}  // namespace rix
