// The exchanges against the scripted local TLS server (with-test-ca.sh).
#include "shared_signin/net.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;
using signin_test::Route;
using signin_test::TestServer;
using Clock = std::chrono::steady_clock;

const std::string kTicket16 = "0123456789abcdef";

// One server for all the cases of a suite; each case sets its own routes.
class ExchangeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { shared_server_ = new TestServer; }
  static void TearDownTestSuite() {
    delete shared_server_;
    shared_server_ = nullptr;
  }
  void SetUp() override {
    server_.clear_routes();
    server_.clear_requests();
  }

  static inline TestServer* shared_server_ = nullptr;
  TestServer& server_ = *shared_server_;
  HttpClient client_ = http_client(server_.origin());
};

// ---- read_json through mint_ticket: statuses and bodies ----

struct ReplyCase {
  const char* name;
  Route route;
  std::optional<NetError> error;  // none: the ticket is returned
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ExchangeMintReply : public ExchangeTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ExchangeMintReply, StatusAndBodyDecide) {
  server_.set_route("/api/sso/ticket", GetParam().route);
  const auto ticket = mint_ticket(client_, "access-token");
  if (GetParam().error) {
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error(), *GetParam().error);
  } else {
    ASSERT_TRUE(ticket) << static_cast<int>(ticket.error());
    EXPECT_EQ(*ticket, kTicket16);
  }
}

Route reply(int status, std::string body) { return Route{status, std::move(body), 0, 0, {}}; }

INSTANTIATE_TEST_SUITE_P(
    Rows, ExchangeMintReply,
    testing::Values(
        ReplyCase{"Ticket16", reply(200, R"({"ticket":"0123456789abcdef"})"), std::nullopt},
        ReplyCase{"OtherSuccessStatus", reply(201, R"({"ticket":"0123456789abcdef","x":[1]})"),
                  std::nullopt},
        ReplyCase{"Status401", reply(401, R"({"ticket":"0123456789abcdef"})"), NetError::Refused},
        ReplyCase{"Status403", reply(403, ""), NetError::Refused},
        ReplyCase{"Status400", reply(400, R"({"ticket":"0123456789abcdef"})"), NetError::Unreachable},
        ReplyCase{"Status404", reply(404, ""), NetError::Unreachable},
        ReplyCase{"Status500", reply(500, ""), NetError::Unreachable},
        ReplyCase{"RedirectNotFollowed",
                  Route{302, "", 0, 0, {{"Location", "/api/sso/other"}}}, NetError::Unreachable},
        ReplyCase{"EmptyBody", reply(200, ""), NetError::BadResponse},
        ReplyCase{"NotJson", reply(200, "ticket=0123456789abcdef"), NetError::BadResponse},
        ReplyCase{"TruncatedJson", reply(200, R"({"ticket":"0123456789abcdef")"), NetError::BadResponse},
        ReplyCase{"Ticket15", reply(200, R"({"ticket":"0123456789abcde"})"), NetError::BadResponse},
        ReplyCase{"TicketNumber", reply(200, R"({"ticket":1234567890123456})"), NetError::BadResponse},
        ReplyCase{"TicketMissing", reply(200, R"({"token":"0123456789abcdef"})"), NetError::BadResponse},
        ReplyCase{"ReplyIsArray", reply(200, R"(["0123456789abcdef"])"), NetError::BadResponse}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- redeem_ticket ----

struct RedeemCase {
  const char* name;
  Route route;
  std::optional<NetError> error;
  friend void PrintTo(const RedeemCase& c, std::ostream* os) { *os << c.name; }
};

class ExchangeRedeemReply : public ExchangeTest, public testing::WithParamInterface<RedeemCase> {};

TEST_P(ExchangeRedeemReply, NeedsUserIdAndBothTokens) {
  server_.set_route("/api/sso/client-session", GetParam().route);
  const auto session = redeem_ticket(client_, kTicket16);
  if (GetParam().error) {
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), *GetParam().error);
  } else {
    ASSERT_TRUE(session) << static_cast<int>(session.error());
    EXPECT_EQ(session->user_id, "u1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExchangeRedeemReply,
    testing::Values(
        RedeemCase{"Complete", reply(200, R"({"user":{"id":"u1","name":"N"},"token":"a","refreshToken":"r"})"),
                   std::nullopt},
        RedeemCase{"EmptyTokensAccepted", reply(200, R"({"user":{"id":"u1"},"token":"","refreshToken":""})"),
                   std::nullopt},
        RedeemCase{"IdEmpty", reply(200, R"({"user":{"id":""},"token":"a","refreshToken":"r"})"),
                   NetError::BadResponse},
        RedeemCase{"IdNumber", reply(200, R"({"user":{"id":1},"token":"a","refreshToken":"r"})"),
                   NetError::BadResponse},
        RedeemCase{"UserNotObject", reply(200, R"({"user":"u1","token":"a","refreshToken":"r"})"),
                   NetError::BadResponse},
        RedeemCase{"UserMissing", reply(200, R"({"token":"a","refreshToken":"r"})"), NetError::BadResponse},
        RedeemCase{"TokenMissing", reply(200, R"({"user":{"id":"u1"},"refreshToken":"r"})"),
                   NetError::BadResponse},
        RedeemCase{"RefreshTokenNull", reply(200, R"({"user":{"id":"u1"},"token":"a","refreshToken":null})"),
                   NetError::BadResponse},
        RedeemCase{"Status403", reply(403, ""), NetError::Refused},
        RedeemCase{"Status500", reply(500, ""), NetError::Unreachable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, RedeemReturnsTheThreeTexts) {
  server_.set_route("/api/sso/client-session",
                    reply(200, R"({"user":{"id":"u_1"},"token":"acc","refreshToken":"ref+/="})"));
  const auto session = redeem_ticket(client_, kTicket16);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "u_1");
  EXPECT_EQ(session->access_token, "acc");
  EXPECT_EQ(session->refresh_token, "ref+/=");
}

// ---- refresh and logout ----

TEST_F(ExchangeTest, RefreshNeedsBothStringsOfAnyLength) {
  server_.set_route("/api/auth/refresh", reply(200, R"({"token":"a","refreshToken":"r"})"));
  const auto tokens = refresh_exchange(client_, "stored-refresh-token");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->access_token, "a");
  EXPECT_EQ(tokens->refresh_token, "r");

  for (const auto& [body, error] : std::vector<std::pair<std::string, NetError>>{
           {R"({"token":"a"})", NetError::BadResponse},
           {R"({"token":"a","refreshToken":5})", NetError::BadResponse},
           {"", NetError::BadResponse},
       }) {
    SCOPED_TRACE(body);
    server_.set_route("/api/auth/refresh", reply(200, body));
    const auto failed = refresh_exchange(client_, "stored-refresh-token");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), error);
  }
  server_.set_route("/api/auth/refresh", reply(401, ""));
  EXPECT_EQ(refresh_exchange(client_, "stored-refresh-token").error(), NetError::Refused);
}

TEST_F(ExchangeTest, LogoutIgnoresItsReply) {
  server_.set_route("/api/auth/logout", reply(500, "not json"));
  logout_exchange(client_, "stored-refresh-token");
  HttpClient nowhere = http_client(signin_test::closed_port_origin());
  logout_exchange(nowhere, "stored-refresh-token");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// ---- what goes on the wire ----

TEST_F(ExchangeTest, WireFormsOfTheFourExchanges) {
  server_.set_route("/api/sso/ticket", reply(200, R"({"ticket":"0123456789abcdef"})"));
  server_.set_route("/api/sso/client-session",
                    reply(200, R"({"user":{"id":"u1"},"token":"a","refreshToken":"r"})"));
  server_.set_route("/api/auth/refresh", reply(200, R"({"token":"a","refreshToken":"r"})"));
  ASSERT_TRUE(mint_ticket(client_, " access token\twith blanks "));
  ASSERT_TRUE(redeem_ticket(client_, " ticket "));
  ASSERT_TRUE(refresh_exchange(client_, "refresh+/="));
  logout_exchange(client_, "refresh+/=");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  struct Expected {
    const char* path;
    const char* body;
  };
  const Expected expected[] = {
      {"/api/sso/ticket", R"({"panel":"sarn-desktop"})"},
      {"/api/sso/client-session", R"({"ticket":" ticket "})"},
      {"/api/auth/refresh", R"({"refreshToken":"refresh+/="})"},
      {"/api/auth/logout", R"({"everywhere":true,"refreshToken":"refresh+/="})"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, expected[i].path);
    EXPECT_EQ(requests[i].body, expected[i].body);
    EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[i].header("User-Agent"), "TolvaDesktop-Signin/0.1.0");
    EXPECT_EQ(requests[i].header("Cookie"), std::nullopt);
    if (i == 0) {
      // Sent exactly as given, blanks and tab included.
      EXPECT_EQ(requests[i].header("Authorization"), "Bearer  access token\twith blanks ");
    } else {
      EXPECT_EQ(requests[i].header("Authorization"), std::nullopt);
    }
  }
}

TEST_F(ExchangeTest, TokenAHeaderCannotCarrySendsNothing) {
  server_.set_route("/api/sso/ticket", reply(200, R"({"ticket":"0123456789abcdef"})"));
  for (const std::string& token : {std::string("token\n"), std::string("to\rken"),
                                  std::string("token\x7f"), std::string("tok\0en", 6)}) {
    SCOPED_TRACE(testing::PrintToString(token));
    const auto ticket = mint_ticket(client_, token);
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error(), NetError::Unreachable);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ExchangeTest, TicketThatIsNotUtf8SendsNothing) {
  EXPECT_EQ(redeem_ticket(client_, "ticket\xFF").error(), NetError::Unreachable);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ExchangeTest, FailedStatusBodyIsNotRead) {
  // The body would take 10 s; a refusal is known from the head alone.
  server_.set_route("/api/sso/ticket", Route{401, std::string(64, 'x'), 0, 10, {}});
  const auto start = Clock::now();
  EXPECT_EQ(mint_ticket(client_, "access-token").error(), NetError::Refused);
  EXPECT_LT(Clock::now() - start, 5s);
}

// ---- no usable answer ----

TEST(ExchangeTransport, NoServerListening) {
  HttpClient client = http_client(signin_test::closed_port_origin());
  EXPECT_EQ(mint_ticket(client, "access-token").error(), NetError::Unreachable);
}

TEST(ExchangeTransport, UntrustedCertificate) {
  TestServer server(TestServer::Mode::Untrusted);
  server.set_route("/api/sso/ticket", reply(200, R"({"ticket":"0123456789abcdef"})"));
  HttpClient client = http_client(server.origin());
  EXPECT_EQ(mint_ticket(client, "access-token").error(), NetError::Unreachable);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ExchangeTransport, PlainHttpServer) {
  TestServer server(TestServer::Mode::Plain);
  server.set_route("/api/sso/ticket", reply(200, R"({"ticket":"0123456789abcdef"})"));
  HttpClient client = http_client(server.origin());
  EXPECT_EQ(mint_ticket(client, "access-token").error(), NetError::Unreachable);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ExchangeTransport, OnlyHttpsOrigins) {
  TestServer server(TestServer::Mode::Plain);
  server.set_route("/api/sso/ticket", reply(200, R"({"ticket":"0123456789abcdef"})"));
  std::string origin = server.origin();
  origin.replace(0, 5, "http");
  HttpClient client = http_client(origin);
  EXPECT_EQ(mint_ticket(client, "access-token").error(), NetError::Unreachable);
  EXPECT_TRUE(server.requests().empty());
}

// ---- time-outs (about 8 s each; separate ctest entries) ----

TEST_F(ExchangeTest, SlowHeadGivesUnreachableAfterTheRequestTimeOut) {
  server_.set_route("/api/sso/ticket",
                    Route{200, R"({"ticket":"0123456789abcdef"})", /*head_delay=*/10, 0, {}});
  const auto start = Clock::now();
  const auto ticket = mint_ticket(client_, "access-token");
  const auto took = Clock::now() - start;
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error(), NetError::Unreachable);
  EXPECT_GE(took, 7500ms);
  EXPECT_LT(took, 9500ms);  // the client gave up, not the server
}

TEST_F(ExchangeTest, SlowBodyGivesBadResponseAfterTheReadTimeOut) {
  server_.set_route("/api/sso/ticket",
                    Route{200, R"({"ticket":"0123456789abcdef"})", 0, /*body_stall=*/10, {}});
  const auto start = Clock::now();
  const auto ticket = mint_ticket(client_, "access-token");
  const auto took = Clock::now() - start;
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error(), NetError::BadResponse);
  EXPECT_GE(took, 7500ms);
  EXPECT_LT(took, 9500ms);
}

}  // namespace
}  // namespace shared_signin
