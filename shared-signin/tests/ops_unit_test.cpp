/*
 * Checks the parts of the sign-in operations that can be tested without a running server or a
 * keyring. Two table loops pin how network failures turn into sign-in errors and which kind and
 * text an error carries. A parameterised test then covers the environment switch, and the last
 * case the values a new config starts with. The texts matter beyond this place, because the
 * operations return them as errors and write them to their log lines.
 */
#include "shared_signin/ops.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support.hpp"

namespace shared_signin {
namespace {

// Unreachable and BadResponse share the kind Other, so only the text tells them apart and both
// have to be compared.
TEST(SigninErrorFrom, MapsEveryNetError) {
  struct Row {
    NetError net;
    SigninError::Kind kind;
    std::string_view text;
  };
  for (const Row& row : {
           Row{NetError::Refused, SigninError::Kind::Refused, "refused"},
           Row{NetError::Unreachable, SigninError::Kind::Other, "unavailable"},
           Row{NetError::BadResponse, SigninError::Kind::Other, "bad-reply"},
       }) {
    SCOPED_TRACE(row.text);
    const SigninError error = signin_error_from(row.net);
    EXPECT_EQ(error.kind(), row.kind);
    EXPECT_EQ(error.text(), row.text);
  }
}

// Four of the factories give the kind Other, so code that branches on the kind cannot separate
// them and must look at the text.
TEST(SigninError, KindsAndTexts) {
  struct Row {
    SigninError error;
    SigninError::Kind kind;
    std::string_view text;
  };
  for (const Row& row : {
           Row{SigninError::busy(), SigninError::Kind::Busy, "busy"},
           Row{SigninError::refused(), SigninError::Kind::Refused, "refused"},
           Row{SigninError::no_vault(), SigninError::Kind::NoVault, "no-vault"},
           Row{SigninError::unavailable(), SigninError::Kind::Other, "unavailable"},
           Row{SigninError::bad_reply(), SigninError::Kind::Other, "bad-reply"},
           Row{SigninError::bad_token(), SigninError::Kind::Other, "bad-token"},
           Row{SigninError::bad_ticket(), SigninError::Kind::Other, "bad-ticket"},
       }) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.error.kind(), row.kind);
    EXPECT_EQ(row.error.text(), row.text);
  }
}

struct SwitchCase {
  const char* name;
  // nullopt stands for an unset variable, which is a different case from one set to an empty
  // string.
  std::optional<std::string> value;
  bool enabled;
  friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
};

class SharedSigninEnabled : public testing::TestWithParam<SwitchCase> {};

TEST_P(SharedSigninEnabled, OffOnlyForAZero) {
  // The variable has to be in place before the call below, and env must live until that call
  // returns.
  signin_test::ScopedEnv env("TOLVA_SHARED_SIGNIN", GetParam().value);
  EXPECT_EQ(shared_signin_enabled(), GetParam().enabled);
}

// The value is trimmed, Unicode spaces included, and then compared as text with "0". So "  0\t"
// switches off, while "00" and "+0" do not, although they are zero as numbers. The last literal is
// split in two because a hex escape takes in every hex digit after it: "\x80" directly followed by
// 0 would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Values, SharedSigninEnabled,
    testing::Values(SwitchCase{"Unset", std::nullopt, true},
                    SwitchCase{"Empty", "", true},
                    SwitchCase{"One", "1", true},
                    SwitchCase{"TwoZeros", "00", true},
                    SwitchCase{"False", "false", true},
                    SwitchCase{"Off", "off", true},
                    SwitchCase{"SignedZero", "+0", true},
                    SwitchCase{"NotUtf8", "0\xFF", true},
                    SwitchCase{"Zero", "0", false},
                    SwitchCase{"ZeroWithBlanks", "  0\t", false},
                    SwitchCase{"ZeroWithLineFeeds", "\n0\n", false},
                    SwitchCase{"ZeroWithUnicodeSpace", "\xE3\x80\x80" "0\xC2\x85", false}),  // U+3000, U+0085
    [](const auto& info) { return std::string(info.param.name); });

TEST(SigninConfig, HoldsTheFixedEntryAndTimeOut) {
  // With no origin given, the client falls back to panel_origin(), which is checked below.
  auto config = SigninConfig::create("/some/dir");
  // Service and user together locate the keyring entry; with either changed, records already
  // stored would no longer be found.
  EXPECT_EQ(config.vault.service(), "ir.tolva.desktop.signin");
  EXPECT_EQ(config.vault.user(), "shared");
  EXPECT_EQ(config.dir, "/some/dir");
  EXPECT_EQ(config.lock_timeout, std::chrono::seconds(3));
  EXPECT_EQ(config.client.origin(), panel_origin());
  EXPECT_EQ(config.client.settings().user_agent, "TolvaDesktop-Signin/0.1.0");
  EXPECT_EQ(config.client.settings().connect_timeout, std::chrono::seconds(4));
  EXPECT_EQ(config.client.settings().request_timeout, std::chrono::seconds(8));
}

}  // namespace
}  // namespace shared_signin
