// With no session bus to reach (DBUS_SESSION_BUS_ADDRESS names a socket
// that does not exist), every keyring operation is an error text, and the
// operations report "no-vault" (with-test-ca.sh for the sign-in service).
#include <gtest/gtest.h>

#include "shared_signin/ops.hpp"
#include "shared_signin/vault.hpp"
#include "support.hpp"

namespace shared_signin {
namespace {

using signin_test::CapturedStderr;
using signin_test::Route;
using signin_test::TempDir;
using signin_test::TestServer;

TEST(NoKeyring, EveryVaultOperationIsAnErrorText) {
  const VaultEntry entry = VaultEntry::create();
  auto open = open_vault_entry(entry);
  ASSERT_FALSE(open);
  EXPECT_FALSE(open.error().empty());

  auto read = load_shared_record(entry);
  ASSERT_FALSE(read);  // an error, not "no record"
  EXPECT_FALSE(read.error().empty());

  auto set = vault_set(entry, R"({"v":1,"user_id":"u","refresh_token":"0123456789abcdef"})");
  ASSERT_FALSE(set);
  EXPECT_FALSE(set.error().empty());

  auto removed = vault_delete(entry);
  ASSERT_FALSE(removed);
  EXPECT_FALSE(removed.error().empty());
}

class NoKeyringOperations : public testing::Test {
 protected:
  void SetUp() override {
    server_.set_route("/api/sso/ticket", Route{200, R"({"ticket":"ticket-0123456789"})", 0, 0, {}});
    server_.set_route("/api/sso/client-session",
                      Route{200, R"({"user":{"id":"u1"},"token":"a","refreshToken":"refresh-0123456789"})",
                            0, 0, {}});
  }
  TestServer server_;
  TempDir temp_;
  std::filesystem::path dir_ = temp_.path() / "tolva-signin";
};

TEST_F(NoKeyringOperations, SignOutSendsNothingAndWritesNoMarker) {
  CapturedStderr log;
  const auto result = forget_shared_record(dir_, server_.origin());
  const std::string lines = log.take();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no-vault");
  // Only our own line: the keyring's description is not shown.
  EXPECT_EQ(lines, "[tolva-signin] forget: no-vault\n");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "signed-out-at"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock"));

  auto config = SigninConfig::create(dir_, server_.origin());
  EXPECT_EQ(shared_sign_out(config).error(), SigninError::no_vault());
}

TEST_F(NoKeyringOperations, MintAndAdoptFailAtTheStore) {
  CapturedStderr log;
  const auto minted = mint_shared_record(dir_, "page-access-token", server_.origin());
  const auto adopted = adopt_shared_record(dir_, "page-ticket", server_.origin());
  EXPECT_EQ(log.take(), "[tolva-signin] mint: no-vault\n[tolva-signin] adopt: no-vault\n");
  ASSERT_FALSE(minted);
  EXPECT_EQ(minted.error(), "no-vault");
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error(), "no-vault");
  EXPECT_EQ(server_.requests().size(), 3u);  // mint, redeem; redeem
  EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock"));
}

}  // namespace
}  // namespace shared_signin
