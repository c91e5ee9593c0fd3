/*
 * Runs the client against a TLS server inside the test process and compares what the client
 * returns with what the server saw. SetUp starts a fresh server before each test, options builds
 * settings that trust the shared test root, and open connects to the server's "/" route. Where
 * timing matters, tests wait on the server's peers, messages and request counts instead of
 * sleeping.
 */
#include "base/websocket_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/certificates.h"
#include "testing/tls_server.h"

namespace mq {
namespace {

using mq::testing::ServerRequest;
using mq::testing::ServerResponse;
using mq::testing::SharedPki;
using mq::testing::TlsServer;
using mq::testing::WebSocketPeer;

constexpr const char* kAuth = "Basic cmlvdDpzZWNyZXQ=";

// The shape of the game client's event stream: Basic auth on the upgrade, subscriptions
// answered by one event each.
class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = start(SharedPki().localhost); }

  // A route callback that returns a response refuses the upgrade with it; nullopt lets it go
  // ahead. The certificate is a parameter because the failed-opening test also needs servers with
  // an untrusted root and with another identity.
  std::unique_ptr<TlsServer> start(const mq::testing::IssuedCertificate& cert) {
    auto server = TlsServer::Start({cert});
    mq::testing::WebSocketRoute route;
    route.onUpgrade = [](const ServerRequest& r) -> std::optional<ServerResponse> {
      if (r.Header("Authorization") != kAuth) return ServerResponse::Text(401, "no");
      return std::nullopt;
    };
    route.onMessage = [](const std::shared_ptr<WebSocketPeer>& peer, const std::string& m,
                         bool text) {
      if (text && m.rfind("[5,\"", 0) == 0) {
        // Drops the four characters [5," in front and the two characters "] at the end: [5,"abc"]
        // has 9 characters, so substr(4, 3) gives abc.
        std::string topic = m.substr(4, m.size() - 6);
        peer->SendText("[8,\"" + topic +
                       "\",{\"uri\":\"/x\",\"eventType\":\"Update\",\"data\":1}]");
      }
    };
    server->WebSocket("/", route);
    mq::testing::WebSocketRoute moved;
    moved.onUpgrade = [](const ServerRequest&) -> std::optional<ServerResponse> {
      // The target is the working "/" route, so a client that followed the redirect would add a
      // request there for the test to count.
      return ServerResponse::Redirect(302, "/");
    };
    server->WebSocket("/moved", moved);
    return server;
  }

  WebSocketOptions options(std::string auth = kAuth) {
    WebSocketOptions o;
    o.trust = TrustAnchor::PemText(SharedPki().root.RootPem());
    o.handshakeHeaders.Add("Authorization", std::move(auth));
    return o;
  }

  // A failure is recorded with EXPECT because ASSERT macros need a void function; the null result
  // makes callers stop at their own ASSERT_NE.
  std::unique_ptr<WebSocketClient> open(WebSocketOptions o) {
    auto c = WebSocketClient::Open(Context::Background(), server_->WebSocketOrigin() + "/", o);
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? std::move(*c) : nullptr;
  }

  std::unique_ptr<TlsServer> server_;
};

TEST_F(WebSocketTest, SubscribeAndReadPushedFrames) {
  auto client = open(options());
  ASSERT_NE(client, nullptr);
  auto peer = server_->WaitForPeer();
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->Handshake().Header("Authorization"), kAuth);
  // Neither header was in handshakeHeaders, so the client must not add one by itself.
  EXPECT_EQ(peer->Handshake().Header("Sec-WebSocket-Protocol"), std::nullopt);
  EXPECT_EQ(peer->Handshake().Header("User-Agent"), std::nullopt);

  Context ctx = Context::Background();
  ASSERT_TRUE(client->SendText(ctx, "[5,\"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase\"]").ok());
  // Waits until the server has the subscription before pushing more, since the reads below expect
  // its event ahead of the two pushed messages.
  ASSERT_TRUE(peer->WaitForMessages(1));
  EXPECT_EQ(peer->Messages().at(0), "[5,\"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase\"]");
  peer->SendText("pushed");
  // The explicit length keeps the leading zero byte; a string built from the bare literal would be
  // empty.
  peer->SendBinary(std::string("\x00\x01", 2));

  auto event = client->Read(ctx);
  ASSERT_TRUE(event.ok()) << event.error().Text();
  EXPECT_TRUE(event->text);
  EXPECT_EQ(event->data,
            "[8,\"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase\",{\"uri\":\"/x\",\"eventType\":"
            "\"Update\",\"data\":1}]");
  auto pushed = client->Read(ctx);
  ASSERT_TRUE(pushed.ok());
  EXPECT_EQ(pushed->data, "pushed");
  auto binary = client->Read(ctx);
  ASSERT_TRUE(binary.ok());
  EXPECT_FALSE(binary->text);
  EXPECT_EQ(binary->data, std::string("\x00\x01", 2));

  peer->Close(1000);
  auto closed = client->Read(ctx);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(PeerCloseCode(closed.error()), 1000);
  // The connection stays broken after the close: a later read must fail as well, not wait for
  // data.
  EXPECT_FALSE(client->Read(ctx).ok());
}

TEST_F(WebSocketTest, FailedOpeningsShowTheHandshakeStatus) {
  auto untrusted = start(SharedPki().untrustedLocalhost);
  auto wrongName = start(SharedPki().otherIdentity);
  struct Case {
    const char* name;
    std::string url;
    std::string auth;
    int status;
  } cases[] = {
      {"wrong credentials", server_->WebSocketOrigin() + "/", "Basic bm9wZQ==", 401},
      {"redirect is not followed", server_->WebSocketOrigin() + "/moved", kAuth, 302},
      {"no such path", server_->WebSocketOrigin() + "/nothing", kAuth, 404},
      {"untrusted root", untrusted->WebSocketOrigin() + "/", kAuth, 0},
      {"wrong identity", wrongName->WebSocketOrigin() + "/", kAuth, 0},
      {"not wss", "https://127.0.0.1:" + std::to_string(server_->port()) + "/", kAuth, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = WebSocketClient::Open(Context::Background(), c.url, options(c.auth));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(HandshakeStatus(res.error()), c.status) << res.error().Text();
  }
  EXPECT_TRUE(server_->Peers().empty());
  EXPECT_TRUE(untrusted->Peers().empty());
  // Certificate checks end the opening during the TLS handshake, so the Authorization header
  // reaches neither server.
  EXPECT_EQ(untrusted->RequestCount(), 0u);
  EXPECT_EQ(wrongName->RequestCount(), 0u);
  // The redirect was not followed: "/" saw only the wrong-credentials attempt.
  size_t atRoot = 0;
  // Each comparison adds 0 or 1. The https case aims at this same "/" too, so a total of 1 also
  // shows that it was refused before a request went out.
  for (const auto& r : server_->Requests()) atRoot += r.path == "/";
  EXPECT_EQ(atRoot, 1u);
}

TEST_F(WebSocketTest, OversizedMessageClosesWith1009) {
  WebSocketOptions o = options();
  // The limit itself is allowed: 16384 bytes pass and 16385 do not.
  o.readLimit = 16384;
  auto client = open(o);
  ASSERT_NE(client, nullptr);
  auto peer = server_->WaitForPeer();
  peer->SendText(std::string(16384, 'a'));
  peer->SendText(std::string(16385, 'b'));
  Context ctx = Context::Background();
  auto fits = client->Read(ctx);
  ASSERT_TRUE(fits.ok()) << fits.error().Text();
  EXPECT_EQ(fits->data.size(), 16384u);
  auto tooBig = client->Read(ctx);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(peer->WaitClosed(), 1009);
  EXPECT_FALSE(client->Read(ctx).ok());
  EXPECT_FALSE(client->SendText(ctx, "late").ok());
}

TEST_F(WebSocketTest, CancelEndsABlockedRead) {
  auto c = WithCancel(Context::Background());
  // The server never sends anything; it cancels the reader's context from its own thread once
  // it has the client's message, while the client is blocked in Read.
  mq::testing::WebSocketRoute route;
  route.onMessage = [cancel = c.cancel](const std::shared_ptr<WebSocketPeer>&, const std::string&,
                                        bool) { cancel(); };
  server_->WebSocket("/quiet", route);
  auto opened = WebSocketClient::Open(Context::Background(), server_->WebSocketOrigin() + "/quiet",
                                      options());
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  auto& client = *opened;
  // Sent under the background context, so the cancel that this message triggers can end just the
  // read.
  ASSERT_TRUE(client->SendText(Context::Background(), "go").ok());
  auto res = client->Read(c.ctx);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), Canceled()));
  EXPECT_EQ(server_->WaitForPeer()->WaitClosed(), 0) << "no closing handshake";
  // A context that is still live does not help: the cancelled read has broken the connection for
  // good.
  EXPECT_FALSE(client->Read(Context::Background()).ok());
}

TEST_F(WebSocketTest, OpeningEndsWithItsContext) {
  server_->WebSocket("/silent", {[](const ServerRequest&) -> std::optional<ServerResponse> {
                                   return ServerResponse::Silent();
                                 },
                                 nullptr, nullptr});
  // With a fake clock the five seconds pass when the test advances it, so the deadline is reached
  // without a real wait.
  auto clock = FakeClock::Create();
  auto c = WithTimeout(Context::Background(clock), std::chrono::seconds(5));
  Result<std::unique_ptr<WebSocketClient>> res = NewError("not run");
  std::thread opener([&] {
    res = WebSocketClient::Open(c.ctx, server_->WebSocketOrigin() + "/silent", options());
  });
  // The request must have arrived before time moves, so that the deadline strikes an opening that
  // is waiting for its answer and not one still connecting.
  ASSERT_TRUE(server_->WaitForRequests(1));
  clock->Advance(std::chrono::seconds(5));
  opener.join();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), DeadlineExceeded()));
  EXPECT_EQ(HandshakeStatus(res.error()), 0);
}

TEST_F(WebSocketTest, DroppedConnectionFailsTheRead) {
  auto client = open(options());
  ASSERT_NE(client, nullptr);
  server_->WaitForPeer()->Drop();
  auto res = client->Read(Context::Background());
  ASSERT_FALSE(res.ok());
  // A connection lost without a close code is neither a cancellation nor an orderly close by the
  // peer, hence the 0 below.
  EXPECT_FALSE(Is(res.error(), ErrorKind::kCanceled));
  EXPECT_EQ(PeerCloseCode(res.error()), 0);
}

}  // namespace
}  // namespace mq
