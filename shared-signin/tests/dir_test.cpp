#include "shared_signin/dir.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "support.hpp"

namespace shared_signin {
namespace {

using signin_test::ScopedEnv;

// ---- signin_dir ----

struct DirCase {
  const char* name;
  std::optional<std::string> signin_dir_env;
  std::optional<std::string> runtime;
  std::optional<std::string> tmpdir;
  std::optional<std::string> home;
  std::string expected;
  friend void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }
};

class SigninDir : public testing::TestWithParam<DirCase> {};

TEST_P(SigninDir, FollowsTheEnvironment) {
  const auto& c = GetParam();
  ScopedEnv a("TOLVA_SIGNIN_DIR", c.signin_dir_env);
  ScopedEnv b("XDG_RUNTIME_DIR", c.runtime);
  ScopedEnv d("TMPDIR", c.tmpdir);
  ScopedEnv e("HOME", c.home);
  EXPECT_EQ(signin_dir().string(), c.expected);
}

const std::string kUserHash = "tolva-signin-09ba673d";  // HOME=/home/user
const std::string kNoHomeHash = "tolva-signin-84222325";

INSTANTIATE_TEST_SUITE_P(
    Environment, SigninDir,
    testing::Values(
        DirCase{"RuntimeDirAndHome", std::nullopt, "/run/user/1000", std::nullopt, "/home/user",
                "/run/user/1000/" + kUserHash},
        DirCase{"NoHome", std::nullopt, "/run/user/1000", std::nullopt, std::nullopt,
                "/run/user/1000/" + kNoHomeHash},
        DirCase{"HomeNotUtf8", std::nullopt, "/run/user/1000", std::nullopt, "/home/\xFF",
                "/run/user/1000/" + kNoHomeHash},
        // Not the bytes of "/home/user": a trailing slash changes the name.
        DirCase{"HomeWithTrailingSlash", std::nullopt, "/r", std::nullopt, "/home/user/",
                "/r/tolva-signin-87bd2396"},
        DirCase{"EmptyHomeHashesNothing", std::nullopt, "/r", std::nullopt, "", "/r/" + kNoHomeHash},
        DirCase{"ExplicitDirUnchanged", "relative/dir/", "/run/user/1000", "/var/tmp", "/home/user",
                "relative/dir/"},
        DirCase{"EmptyExplicitDirIgnored", "", "/run/user/1000", std::nullopt, "/home/user",
                "/run/user/1000/" + kUserHash},
        DirCase{"EmptyRuntimeDirIgnored", std::nullopt, "", "/var/tmp", "/home/user",
                "/var/tmp/" + kUserHash},
        DirCase{"TmpdirWithoutRuntimeDir", std::nullopt, std::nullopt, "/var/tmp", "/home/user",
                "/var/tmp/" + kUserHash},
        DirCase{"NeitherRuntimeDirNorTmpdir", std::nullopt, std::nullopt, std::nullopt, "/home/user",
                "/tmp/" + kUserHash}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the sign-out marker ----

struct MarkerCase {
  const char* name;
  std::string text;
  std::int64_t value;
  friend void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }
};

class ParseSignedOutAt : public testing::TestWithParam<MarkerCase> {};

TEST_P(ParseSignedOutAt, ReadsOnlyASigned64BitNumber) {
  EXPECT_EQ(parse_signed_out_at(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Marker, ParseSignedOutAt,
    testing::Values(
        MarkerCase{"AsWritten", "1700000000123\n", 1700000000123},
        MarkerCase{"BlanksAround", "  \t42 \r\n", 42},
        MarkerCase{"UnicodeWhiteSpaceAround", "\xE3\x80\x80" "42\xE2\x80\xA8", 42},  // U+3000, U+2028
        MarkerCase{"PlusSign", "+5", 5},
        MarkerCase{"MinusSign", "-5", -5},
        MarkerCase{"Zero", "0", 0},
        MarkerCase{"Maximum", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        MarkerCase{"Minimum", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        MarkerCase{"OnePastMaximum", "9223372036854775808", 0},
        MarkerCase{"OnePastMinimum", "-9223372036854775809", 0},
        MarkerCase{"Empty", "", 0},
        MarkerCase{"OnlyBlanks", " \n ", 0},
        MarkerCase{"LonePlus", "+", 0},
        MarkerCase{"LoneMinus", "-", 0},
        MarkerCase{"TwoSigns", "+-5", 0},
        MarkerCase{"DoublePlus", "++5", 0},
        MarkerCase{"Fraction", "1.5", 0},
        MarkerCase{"TrailingLetter", "12a", 0},
        MarkerCase{"InnerBlank", "1 2", 0},
        MarkerCase{"Hexadecimal", "0x10", 0},
        MarkerCase{"NotUtf8", "5\xFF", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NextSignedOutAt, GrowsByAtLeastOne) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Row {
    std::int64_t previous, now, expected;
  };
  for (const Row& row : {
           Row{5000, 4000, 5001},  // clock behind the last stamp
           Row{5000, 5000, 5001},
           Row{5000, 6000, 6000},
           Row{0, 1700000000000, 1700000000000},  // no marker yet
           Row{-7, 0, 0},
           Row{kMax, 1700000000000, kMax},  // cannot grow further; must not overflow
       }) {
    SCOPED_TRACE(testing::Message() << row.previous << " at " << row.now);
    EXPECT_EQ(next_signed_out_at(row.previous, row.now), row.expected);
  }
}

// ---- lock staleness ----

TEST(LockIsStale, OnlyMoreThanTwentySecondsInThePast) {
  constexpr std::timespec kNow{1'700'000'000, 500'000'000};
  constexpr auto kMaxSec = std::numeric_limits<std::time_t>::max();
  constexpr auto kMinSec = std::numeric_limits<std::time_t>::min();
  struct Row {
    const char* name;
    std::timespec mtime;
    std::timespec now;
    bool stale;
  };
  for (const Row& row : {
           Row{"20 s exactly", {kNow.tv_sec - 20, kNow.tv_nsec}, kNow, false},
           Row{"20 s and 1 ns", {kNow.tv_sec - 20, kNow.tv_nsec - 1}, kNow, true},
           Row{"20.001 s", {kNow.tv_sec - 20, kNow.tv_nsec - 1'000'000}, kNow, true},
           Row{"19.999 s", {kNow.tv_sec - 20, kNow.tv_nsec + 1'000'000}, kNow, false},
           Row{"just made", kNow, kNow, false},
           Row{"an hour ahead", {kNow.tv_sec + 3600, 0}, kNow, false},
           Row{"a day old", {kNow.tv_sec - 86400, 0}, kNow, true},
           Row{"the far past", {kMinSec, 0}, {kMaxSec, 999'999'999}, true},
           Row{"the far future", {kMaxSec, 999'999'999}, {kMinSec, 0}, false},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lock_is_stale(row.mtime, row.now), row.stale);
  }
}

TEST(NowMs, FollowsTheWallClock) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto now = now_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace shared_signin
