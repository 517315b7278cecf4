// The operations end to end: the scripted TLS server as the sign-in
// service, gnome-keyring on a private bus as the keyring, real files for
// the lock and the marker (with-test-ca.sh with-keyring.sh).
#include "shared_signin/ops.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <string>

#include "support.hpp"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;
using signin_test::CapturedStderr;
using signin_test::Route;
using signin_test::TempDir;
using signin_test::TestServer;

// The fixture's ticket route hands this out, and a mint must send it back unchanged in the body of
// the redeem request.
const std::string kTicket = "ticket-0123456789";
// It has 21 characters, above the 16 a record needs at least, and holds +, / and =, so the mint
// case also shows that these reach the keyring unaltered.
const std::string kRefresh = "refresh-0123456789+/=";

// Only status and body vary between the replies here; the other Route members stay zero or empty.
Route json_reply(std::string body, int status = 200) { return Route{status, std::move(body), 0, 0, {}}; }

// The values are pasted in without JSON escaping, so a quote, backslash or control character in
// them would break the reply.
std::string session_body(const std::string& user_id, const std::string& refresh_token) {
  return R"({"user":{"id":")" + user_id + R"("},"token":"fresh-access","refreshToken":")" +
         refresh_token + R"("})";
}

// Binary mode keeps the bytes as they are on disk, which the exact marker comparisons need. A file
// that cannot be opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cases share the server and the one keyring entry that VaultEntry::create() names, so both
// are reset around a case and two cases must not run at once against the same keyring. The
// directory belongs to the single case.
class OperationsTest : public testing::Test {
 protected:
  // One server for all the cases of a suite; each case sets its routes.
  static void SetUpTestSuite() { shared_server_ = new TestServer; }
  // OperationsMintFailure inherits both hooks but counts as a suite of its own, so it gets a new
  // server. Clearing the pointer keeps the deleted one's address from lingering between the
  // suites.
  static void TearDownTestSuite() {
    delete shared_server_;
    shared_server_ = nullptr;
  }

  void SetUp() override {
    // The server outlives the case, so requests recorded for an earlier case would otherwise spoil
    // the request counts of this one.
    server_.clear_routes();
    server_.clear_requests();
    // Deleting must succeed with nothing stored too, since the TearDown of the case before has
    // already removed the entry.
    ASSERT_TRUE(vault_delete(vault_));
    server_.set_route("/api/sso/ticket", json_reply(R"({"ticket":")" + kTicket + R"("})"));
    server_.set_route("/api/sso/client-session", json_reply(session_body("user_1", kRefresh)));
    server_.set_route("/api/auth/logout", json_reply("{}"));
  }
  void TearDown() override { ASSERT_TRUE(vault_delete(vault_)); }

  // Flattens the two layers of the result: a keyring error fails the case and then reads as no
  // record, while an empty keyring gives nullopt without a failure.
  std::optional<SharedRecord> stored() {
    auto record = load_shared_record(vault_);
    EXPECT_TRUE(record) << record.error();
    return record ? *record : std::nullopt;
  }

  // A record already in the keyring, to see that a failure leaves it.
  SharedRecord store_previous() {
    // The token has 22 characters and the user id is plain letters, so both pass the record rules
    // and the optional can be dereferenced.
    auto record = SharedRecord::create("previous", "previous-refresh-token");
    EXPECT_TRUE(vault_set(vault_, record->to_json()));
    return *record;
  }

  std::filesystem::path lock_path() const { return dir_ / "device.lock"; }

  static inline TestServer* shared_server_ = nullptr;
  // Bound when the fixture object is made, which gtest does after SetUpTestSuite, so the pointer
  // is set by then.
  TestServer& server_ = *shared_server_;
  TempDir temp_;
  // Initialised from temp_, which must therefore stay declared before it. The directory is only
  // named here, not created, so a case can tell whether an operation made it.
  std::filesystem::path dir_ = temp_.path() / "tolva-signin";
  VaultEntry vault_ = VaultEntry::create();
};

// ---- mint ----

TEST_F(OperationsTest, MintStoresTheRedeemedRecord) {
  CapturedStderr log;
  // Taken before the call, as a lower bound for the time the new record is stamped with.
  const auto before = now_ms();
  const auto result = mint_shared_record(dir_, "  page-access-token  ", server_.origin());
  EXPECT_EQ(log.take(), "[tolva-signin] mint: shared record written\n");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);

  const auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id(), "user_1");
  EXPECT_EQ(record->refresh_token(), kRefresh);
  EXPECT_GE(record->updated_at(), before);
  EXPECT_FALSE(std::filesystem::exists(lock_path()));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The token goes out untrimmed; the ticket minted with it is redeemed.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer   page-access-token  ");
  EXPECT_EQ(requests[1].path, "/api/sso/client-session");
  EXPECT_EQ(requests[1].body, R"({"ticket":")" + kTicket + R"("})");
}

TEST_F(OperationsTest, MintOfABlankTokenTouchesNothing) {
  // Blank covers Unicode spaces as well as ASCII ones: the third token is five bytes long, three
  // for U+3000 and two for U+00A0.
  for (const std::string& token : {std::string(""), std::string(" \t\n "),
                                  std::string("\xE3\x80\x80\xC2\xA0")}) {  // U+3000 U+00A0
    SCOPED_TRACE(testing::PrintToString(token));
    CapturedStderr log;
    const auto result = mint_shared_record(dir_, token, server_.origin());
    EXPECT_EQ(log.take(), "[tolva-signin] mint: bad-token\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "bad-token");
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_));  // no lock was taken
}

// One row of the mint failure table. A row replaces at most the reply it is about, so the other
// step still succeeds and cannot be the cause of the error.
struct MintFailure {
  const char* name;
  std::optional<Route> ticket;   // none: keep the fixture's reply
  std::optional<Route> session;  // none: keep the fixture's reply
  // Expected twice: as the error of the result and as the text after "mint: " in the log line.
  std::string error;
  bool no_server = false;
  // Makes gtest print the row's name where it would otherwise dump the bytes of the struct.
  friend void PrintTo(const MintFailure& c, std::ostream* os) { *os << c.name; }
};

class OperationsMintFailure : public OperationsTest,
                              public testing::WithParamInterface<MintFailure> {};

TEST_P(OperationsMintFailure, KeepsThePreviousRecord) {
  const auto& c = GetParam();
  // SetUp has already installed good replies, so these calls override them for this case only.
  if (c.ticket) server_.set_route("/api/sso/ticket", *c.ticket);
  if (c.session) server_.set_route("/api/sso/client-session", *c.session);
  const SharedRecord previous = store_previous();

  CapturedStderr log;
  const auto result = mint_shared_record(
      dir_, "page-access-token", c.no_server ? signin_test::closed_port_origin() : server_.origin());
  EXPECT_EQ(log.take(), "[tolva-signin] mint: " + c.error + "\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.error);
  // An optional is compared with a record here, so an empty keyring fails the check just as a
  // changed record does.
  EXPECT_EQ(stored(), previous);
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

// The rows follow the order of the steps. 401 and 403 give "refused", while 500, 502 and a closed
// port give "unavailable". A reply without the ticket or the user is "bad-reply"; the row without
// a user also has a one-character refresh token, yet the missing user decides. The last three
// replies are well formed but break the record rules, which is reported as "no-vault": 65
// characters of user id against a limit of 64, "short-refresh-1" with 15 characters against a
// minimum of 16, and blanks in the token.
INSTANTIATE_TEST_SUITE_P(
    Rows, OperationsMintFailure,
    testing::Values(
        MintFailure{"TicketRefused401", json_reply("", 401), std::nullopt, "refused"},
        MintFailure{"TicketRefused403", json_reply("", 403), std::nullopt, "refused"},
        MintFailure{"RedeemRefused", std::nullopt, json_reply("", 403), "refused"},
        MintFailure{"TicketServerError", json_reply("", 500), std::nullopt, "unavailable"},
        MintFailure{"RedeemServerError", std::nullopt, json_reply("", 502), "unavailable"},
        MintFailure{"NoServer", std::nullopt, std::nullopt, "unavailable", true},
        MintFailure{"TicketMissing", json_reply(R"({"tkt":"x"})"), std::nullopt, "bad-reply"},
        MintFailure{"UserMissing", std::nullopt, json_reply(R"({"token":"a","refreshToken":"r"})"),
                    "bad-reply"},
        MintFailure{"UserIdTooLong", std::nullopt,
                    json_reply(session_body(std::string(65, 'u'), kRefresh)), "no-vault"},
        MintFailure{"RefreshTokenTooShort", std::nullopt,
                    json_reply(session_body("user_1", "short-refresh-1")), "no-vault"},
        MintFailure{"RefreshTokenBadChar", std::nullopt,
                    json_reply(session_body("user_1", "refresh token with blanks")), "no-vault"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- adopt ----

TEST_F(OperationsTest, AdoptRedeemsTheTicketAsGiven) {
  // The blanks around the ticket are deliberate: the request body below must still contain them,
  // so trimming may decide whether a ticket is blank but must not change what is sent.
  CapturedStderr log;
  const auto result = adopt_shared_record(dir_, " page-ticket ", server_.origin());
  EXPECT_EQ(log.take(), "[tolva-signin] adopt: shared record written\n");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);
  const auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id(), "user_1");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);  // no ticket is minted
  EXPECT_EQ(requests[0].path, "/api/sso/client-session");
  EXPECT_EQ(requests[0].body, R"({"ticket":" page-ticket "})");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(OperationsTest, AdoptFailures) {
  const SharedRecord previous = store_previous();
  struct Row {
    std::string ticket;
    std::optional<Route> session;
    std::string error;
  };
  for (const Row& row : {
           // This row sets no route, so the fixture's good reply stays in place and only the blank
           // ticket can make the call fail. The last row answers 200 with valid JSON that is an
           // array, not an object.
           Row{"  ", std::nullopt, "bad-ticket"},
           Row{"page-ticket", json_reply("", 401), "refused"},
           Row{"page-ticket", json_reply("", 500), "unavailable"},
           Row{"page-ticket", json_reply("[]"), "bad-reply"},
       }) {
    SCOPED_TRACE(row.error);
    if (row.session) server_.set_route("/api/sso/client-session", *row.session);
    CapturedStderr log;
    const auto result = adopt_shared_record(dir_, row.ticket, server_.origin());
    EXPECT_EQ(log.take(), "[tolva-signin] adopt: " + row.error + "\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.error);
    EXPECT_EQ(stored(), previous);
    EXPECT_FALSE(std::filesystem::exists(lock_path()));
  }
}

// ---- forget and sign-out ----

TEST_F(OperationsTest, ForgetWithARecordLogsOutEverywhere) {
  const SharedRecord previous = store_previous();
  CapturedStderr log;
  // The two clock readings enclose the call, so the marker's stamp can be checked as a range
  // without knowing its exact value.
  const auto before = now_ms();
  const auto result = forget_shared_record(dir_, server_.origin());
  const auto after = now_ms();
  EXPECT_EQ(log.take(), "[tolva-signin] forget: record removed\n");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);
  EXPECT_FALSE(stored());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/auth/logout");
  EXPECT_EQ(requests[0].body,
            R"({"everywhere":true,"refreshToken":")" + previous.refresh_token() + R"("})");

  const auto stamp = read_signed_out_at(dir_);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // The marker is the stamp in decimal milliseconds followed by one line feed, and nothing else.
  EXPECT_EQ(read_text(dir_ / "signed-out-at"), std::to_string(stamp) + "\n");
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(OperationsTest, ForgetWithoutARecordStillWritesTheMarker) {
  CapturedStderr log;
  const auto result = forget_shared_record(dir_, server_.origin());
  EXPECT_EQ(log.take(), "[tolva-signin] forget: no record\n");
  ASSERT_TRUE(result);
  // Success holding false means there was no record to remove, which differs from a failed result.
  // That is why the result and its value are checked separately.
  EXPECT_FALSE(*result);
  EXPECT_TRUE(server_.requests().empty());  // no logout
  // A missing marker reads as 0, so a value above 0 proves that one was written.
  EXPECT_GT(read_signed_out_at(dir_), 0);
}

TEST_F(OperationsTest, InvalidRecordCountsAsNoRecordAndIsDeleted) {
  // Written straight to the keyring because SharedRecord::create only makes version 1 records, and
  // this text must fail on its version alone.
  ASSERT_TRUE(vault_set(vault_, R"({"v":2,"user_id":"u","refresh_token":"0123456789abcdef"})"));
  auto config = SigninConfig::create(dir_, server_.origin());
  const auto result = shared_sign_out(config);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(server_.requests().empty());
  // The entry is read directly, since the question is whether the raw secret is gone and not
  // whether it can be read as a record.
  auto open = open_vault_entry(vault_);
  ASSERT_TRUE(open);
  auto secret = open->read_secret();
  ASSERT_TRUE(secret);
  EXPECT_FALSE(*secret);
}

TEST_F(OperationsTest, SignOutGoesOnWhenTheLogoutFails) {
  // The logout fails in two ways: first the server answers 500, then nothing listens on the port.
  // The record is stored anew in each round because the sign-out before has removed it.
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable);
    store_previous();
    server_.set_route("/api/auth/logout", json_reply("", 500));
    auto config = SigninConfig::create(
        dir_, reachable ? server_.origin() : signin_test::closed_port_origin());
    const auto result = shared_sign_out(config);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_FALSE(stored());
  }
}

// A new stamp must not fall behind the one on disk. With a marker a day ahead, the clock reading
// would be smaller, so the old stamp plus one is expected; at the largest 64-bit value there is no
// room for plus one, and the value stays. An old or unreadable marker gives way to the current
// time.
TEST_F(OperationsTest, MarkerAlwaysGrows) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto write_marker = [&](const std::string& text) {
    // The fixture does not create the directory, and opening the stream would fail without it.
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "signed-out-at") << text;
  };
  struct Row {
    const char* name;
    std::optional<std::string> marker;
    std::function<bool(std::int64_t written, std::int64_t before, std::int64_t after)> check;
  };
  // 86'400'000 is 24 * 60 * 60 * 1000, one day in milliseconds.
  const std::int64_t ahead = now_ms() + 86'400'000;  // a marker from a clock a day ahead
  for (const Row& row : std::vector<Row>{
           {"5000 behind the clock", "5000\n",
            [](auto w, auto b, auto a) { return w >= b && w <= a; }},
           {"a day ahead of the clock", std::to_string(ahead) + "\n",
            [ahead](auto w, auto, auto) { return w == ahead + 1; }},
           {"the largest stamp", std::to_string(kMax), [](auto w, auto, auto) { return w == kMax; }},
           {"unreadable", "garbage", [](auto w, auto b, auto a) { return w >= b && w <= a; }},
       }) {
    SCOPED_TRACE(row.name);
    if (row.marker) write_marker(*row.marker);
    auto config = SigninConfig::create(dir_, server_.origin());
    const auto before = now_ms();
    ASSERT_TRUE(shared_sign_out(config));
    const auto after = now_ms();
    const auto text = read_text(dir_ / "signed-out-at");
    // The rows with the largest stamp and with garbage start without a line feed, so for them this
    // also shows that the file was rewritten.
    ASSERT_TRUE(text.ends_with("\n"));
    EXPECT_TRUE(row.check(parse_signed_out_at(text), before, after)) << text;
  }
}

TEST_F(OperationsTest, SignOutSucceedsWhenTheMarkerCannotBeWritten) {
  store_previous();
  // A directory cannot be opened as a file for writing, so the marker step fails while the record
  // can still be removed.
  std::filesystem::create_directories(dir_ / "signed-out-at");  // a folder in its place
  auto config = SigninConfig::create(dir_, server_.origin());
  const auto result = shared_sign_out(config);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_FALSE(stored());
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

// ---- the lock held elsewhere (3 s each, run side by side) ----

TEST_F(OperationsTest, SlowEveryJobIsBusyWhileAnotherProcessHoldsTheLock) {
  const SharedRecord previous = store_previous();
  // The helper has to keep the lock for longer than the jobs wait, or one of them would get it and
  // not report busy.
  signin_test::Child other = signin_test::Child::spawn(
      {signin_test::lock_helper_path(), "hold", dir_.string(), "8000"}, /*capture_stdout=*/true);
  // Wait for the helper's word before starting the jobs; otherwise one of them could take the lock
  // first.
  ASSERT_EQ(other.read_line(), "held");

  CapturedStderr log;
  // The async policy forces a thread for each job, so the waits overlap. Deferred jobs would run
  // one after another inside get() and add their waits together.
  auto mint = std::async(std::launch::async,
                         [&] { return mint_shared_record(dir_, "page-access-token", server_.origin()); });
  auto adopt = std::async(std::launch::async,
                          [&] { return adopt_shared_record(dir_, "page-ticket", server_.origin()); });
  auto forget = std::async(std::launch::async,
                           [&] { return forget_shared_record(dir_, server_.origin()); });
  auto sign_out = std::async(std::launch::async, [&] {
    auto config = SigninConfig::create(dir_, server_.origin());
    return shared_sign_out(config);
  });
  EXPECT_EQ(mint.get().error(), "busy");
  EXPECT_EQ(adopt.get().error(), "busy");
  EXPECT_EQ(forget.get().error(), "busy");
  EXPECT_EQ(sign_out.get().error(), SigninError::busy());

  // Taken after the four get() calls, when no job can write any more.
  const std::string lines = log.take();
  for (const char* line : {"[tolva-signin] mint: busy\n", "[tolva-signin] adopt: busy\n",
                           "[tolva-signin] forget: busy\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << lines;
  }
  // The threads finish in no fixed order, so the lines are searched for one by one. The total
  // length then rules out anything further, including a line from shared_sign_out, which is
  // expected to log nothing.
  EXPECT_EQ(lines.size(), std::string("[tolva-signin] mint: busy\n[tolva-signin] adopt: busy\n"
                                      "[tolva-signin] forget: busy\n")
                              .size());
  // No request at all means the jobs wait for the lock before they contact the service, so a busy
  // one uses up no ticket and logs nobody out.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(stored(), previous);
  EXPECT_EQ(read_signed_out_at(dir_), 0);
  EXPECT_TRUE(std::filesystem::exists(lock_path()));  // the other process's lock stays
}

}  // namespace
}  // namespace shared_signin
