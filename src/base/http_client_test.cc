/*
 * Drives HttpClient against TLS servers on the loopback address and checks both the result the
 * caller gets and what the servers recorded. A typical test starts a server, sets its routes,
 * builds a client that trusts the shared test root, and sends a request made by a small helper.
 * The servers' request and connection counts are the evidence for what must not happen, such as a
 * request to an unverified peer or the fetch of a refused redirect. Tests that act on a call in
 * flight run it on a second thread, wait until the server has seen the request, and join the
 * thread before reading the result.
 */
#include "base/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/task_group.h"
#include "testing/certificates.h"
#include "testing/tls_server.h"

namespace mq {
namespace {

using mq::testing::ServerRequest;
using mq::testing::ServerResponse;
using mq::testing::SharedPki;
using mq::testing::TlsServer;

// The shared test root has to be the anchor here: it is not in the system store, so a client with
// the system's trust refuses these servers, as a case of TrustAndIdentity shows.
HttpClientOptions trusting() {
  HttpClientOptions o;
  o.trust = TrustAnchor::PemText(SharedPki().root.RootPem());
  return o;
}

// ASSERT_TRUE needs a function that returns void, so a failed Create is recorded as a non-fatal
// failure with its error text, and the result is null.
std::unique_ptr<HttpClient> makeClient(HttpClientOptions o = trusting()) {
  auto c = HttpClient::Create(std::move(o));
  EXPECT_TRUE(c.ok()) << c.error().Text();
  return c.ok() ? std::move(*c) : nullptr;
}

// Method, headers and body keep their defaults, which make a GET; tests that need more set it on
// the returned value.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// Shared handler whose status and body, 200 and "hello", are what the tests compare with to prove
// that an answer came through whole.
ServerResponse ok(const ServerRequest&) { return ServerResponse::Text(200, "hello"); }

// An origin is the scheme and host in lower case plus a port that is always written out: 443 is
// filled in for https and 80 for http. Path and query are dropped, and a URL without scheme and
// host gives the empty string.
TEST(HttpClientTest, UrlOrigin) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://Kr.Example.TEST/a?b", "https://kr.example.test:443"},
      {"https://127.0.0.1:21019/x", "https://127.0.0.1:21019"},
      {"HTTPS://127.0.0.1:443", "https://127.0.0.1:443"},
      {"http://127.0.0.1/", "http://127.0.0.1:80"},
      {"/relative/only", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlOrigin(c.url), c.origin) << c.url;
}

TEST(HttpClientTest, TrustAndIdentity) {
  const auto& pki = SharedPki();
  const std::string rootFile = mq::testing::WriteTempFile("root.pem", pki.root.RootPem());
  struct Case {
    const char* name;
    mq::testing::IssuedCertificate serverCert;
    TrustAnchor anchor;
    bool viaName;  // dial "other.test" through connect-to instead of the IP
    bool succeeds;
  } cases[] = {
      {"root as PEM text", pki.localhost, TrustAnchor::PemText(pki.root.RootPem()), false, true},
      {"root as PEM file", pki.localhost, TrustAnchor::PemFile(rootFile), false, true},
      {"leaf of an untrusted root", pki.untrustedLocalhost,
       TrustAnchor::PemText(pki.root.RootPem()), false, false},
      {"test root not in the system store", pki.localhost, TrustAnchor::System(), false, false},
      {"wrong identity for the IP", pki.otherIdentity, TrustAnchor::PemText(pki.root.RootPem()),
       false, false},
      {"named host sent to 127.0.0.1", pki.otherIdentity, TrustAnchor::PemText(pki.root.RootPem()),
       true, true},
      {"named host with the IP-only leaf", pki.untrustedLocalhost,
       TrustAnchor::PemText(pki.untrustedRoot.RootPem()), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = TlsServer::Start({c.serverCert});
    server->Route("GET", "/", ok);
    HttpClientOptions o;
    o.trust = c.anchor;
    std::string url = server->Origin() + "/";
    if (c.viaName) {
      o.connectTo.push_back({"other.test", server->port(), "127.0.0.1", server->port()});
      url = "https://other.test:" + std::to_string(server->port()) + "/";
    }
    auto client = makeClient(o);
    auto res = client->Do(Context::Background(), get(url));
    if (c.succeeds) {
      ASSERT_TRUE(res.ok()) << res.error().Text();
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, "hello");
    } else {
      ASSERT_FALSE(res.ok());
      // A refused certificate must stay distinguishable from a server that is merely slow.
      EXPECT_FALSE(Is(res.error(), ErrorKind::kNetworkTimeout));
      EXPECT_EQ(server->RequestCount(), 0u) << "no request may pass an unverified peer";
    }
  }
}

// A bad anchor or header is reported when the client is created, so it cannot surface later as a
// failure of some call.
TEST(HttpClientTest, RejectsUnusableSettings) {
  HttpClientOptions noCert;
  noCert.trust = TrustAnchor::PemText("not a certificate");
  EXPECT_FALSE(HttpClient::Create(noCert).ok());
  HttpClientOptions noFile;
  noFile.trust = TrustAnchor::PemFile("/nonexistent/root.pem");
  EXPECT_FALSE(HttpClient::Create(noFile).ok());
  HttpClientOptions badHeader = trusting();
  // The CR LF would end this header and start a second one on the wire. Here the value is
  // client-wide; the next test sends the same kind of value on a single request.
  badHeader.extraHeaders.Add("X-Test", "a\r\nInjected: yes");
  EXPECT_FALSE(HttpClient::Create(badHeader).ok());
}

TEST(HttpClientTest, RefusesNonHttpsAndInjectedHeaders) {
  auto server = TlsServer::Start();
  // The route answers "/" for any method, so the request with the injected header would succeed
  // and be counted if the client let it through.
  server->Route("", "/*", ok);
  auto client = makeClient();
  auto plain = client->Do(Context::Background(),
                          get("http://127.0.0.1:" + std::to_string(server->port()) + "/"));
  EXPECT_FALSE(plain.ok());
  HttpRequest injected = get(server->Origin() + "/");
  injected.headers.Add("X-Name", "value\r\nX-Evil: 1");
  EXPECT_FALSE(client->Do(Context::Background(), injected).ok());
  EXPECT_EQ(server->RequestCount(), 0u);
}

// A server that never answers: each call can only end through its context or a time-out.
class SilentServerTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the server's counts start from zero every
  // time.
  void SetUp() override {
    server_ = TlsServer::Start();
    server_->Route("GET", "/silent", [](const ServerRequest&) { return ServerResponse::Silent(); });
  }
  std::unique_ptr<TlsServer> server_;
};

TEST_F(SilentServerTest, CancelEndsTheCallWithCanceled) {
  auto client = makeClient();
  auto c = WithCancel(Context::Background());
  // Result needs a value before the thread assigns one; this placeholder is an error that does not
  // match the kind expected below.
  Result<HttpResponse> res = NewError("not run");
  std::thread caller([&] { res = client->Do(c.ctx, get(server_->Origin() + "/silent")); });
  // Once the server has the request, the call is surely in flight. Cancelling earlier could take
  // the path of a context that ended before the call, which EndedContextWinsBeforeAnyTraffic
  // covers.
  ASSERT_TRUE(server_->WaitForRequests(1));
  c.cancel();
  caller.join();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), Canceled()));
}

TEST_F(SilentServerTest, ContextDeadlineGivesDeadlineExceeded) {
  auto clock = FakeClock::Create();
  auto client = makeClient();
  auto c = WithTimeout(Context::Background(clock), std::chrono::seconds(5));
  Result<HttpResponse> res = NewError("not run");
  std::thread caller([&] { res = client->Do(c.ctx, get(server_->Origin() + "/silent")); });
  ASSERT_TRUE(server_->WaitForRequests(1));
  // Moves the fake clock from the start to exactly the deadline, five seconds on, without a real
  // wait. Reaching the deadline is enough to end the call; it need not be passed.
  clock->Advance(std::chrono::seconds(5));
  caller.join();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), DeadlineExceeded()));
}

TEST_F(SilentServerTest, ClientTimeOutGivesNetworkTimeout) {
  HttpClientOptions o = trusting();
  // This limit runs in real time and belongs to the client; the background context has no
  // deadline, so nothing else can end the call.
  o.timeout = std::chrono::milliseconds(100);
  auto client = makeClient(o);
  auto res = client->Do(Context::Background(), get(server_->Origin() + "/silent"));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ErrorKind::kNetworkTimeout)) << res.error().Text();
  // The client's own time-out and the caller's deadline are separate kinds, and a caller must be
  // able to tell which one ended the call.
  EXPECT_FALSE(Is(res.error(), ErrorKind::kDeadlineExceeded));
}

TEST_F(SilentServerTest, EndedContextWinsBeforeAnyTraffic) {
  auto client = makeClient();
  auto c = WithCancel(Context::Background());
  c.cancel();
  auto res = client->Do(c.ctx, get(server_->Origin() + "/silent"));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), Canceled()));
  // Counts connections rather than requests: an ended context must prevent even the handshake.
  EXPECT_EQ(server_->ConnectionCount(), 0u);
}

TEST(HttpClientTest, RefusedAndDroppedConnectionsArePlainTransportErrors) {
  auto client = makeClient();
  // Here the connection itself fails because nothing listens on the port, while "/drop" below
  // accepts the request and then gives no answer.
  auto refused =
      client->Do(Context::Background(),
                 get("https://127.0.0.1:" + std::to_string(mq::testing::UnusedLocalPort()) + "/"));
  ASSERT_FALSE(refused.ok());
  auto server = TlsServer::Start();
  server->Route("GET", "/drop", [](const ServerRequest&) { return ServerResponse::Drop(); });
  auto dropped = client->Do(Context::Background(), get(server->Origin() + "/drop"));
  ASSERT_FALSE(dropped.ok());
  // Both failures must carry none of the time-out or cancellation kinds, since those would tell
  // the caller that a limit or its own context ended the call.
  for (const Error& e : {refused.error(), dropped.error()}) {
    EXPECT_FALSE(Is(e, ErrorKind::kNetworkTimeout)) << e.Text();
    EXPECT_FALSE(Is(e, ErrorKind::kCanceled)) << e.Text();
    EXPECT_FALSE(Is(e, ErrorKind::kDeadlineExceeded)) << e.Text();
    EXPECT_THAT(e.Text(), ::testing::StartsWith("http: "));
  }
}

TEST(HttpClientTest, BodyCapKeepsExactlyTheFirstBytes) {
  constexpr size_t kCap = 64 * 1024;
  auto server = TlsServer::Start();
  server->Route("GET", "/body/*", [](const ServerRequest& r) {
    // The prefix "/body/" is six characters long, so "/body/65537" yields 65537.
    size_t n = std::stoul(r.path.substr(6));
    std::string body(n, '\0');
    // A repeating alphabet instead of one letter makes lost or shifted bytes visible in the
    // comparison below.
    for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
    return ServerResponse::Text(200, std::move(body));
  });
  HttpClientOptions o = trusting();
  o.bodyCap = kCap;
  auto client = makeClient(o);
  // The sizes sit on both sides of the cap of 65536: 65535 and 65536 arrive whole and are not
  // truncated, while 65537 loses one byte and is. The 4 MiB body overruns the cap by far and must
  // still be a success, not an error.
  for (size_t n : {size_t{0}, kCap - 1, kCap, kCap + 1, size_t{4 * 1024 * 1024}}) {
    SCOPED_TRACE(n);
    auto res =
        client->Do(Context::Background(), get(server->Origin() + "/body/" + std::to_string(n)));
    ASSERT_TRUE(res.ok()) << res.error().Text();
    std::string expect(std::min(n, kCap), '\0');
    for (size_t i = 0; i < expect.size(); ++i) expect[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(res->body, expect);
    EXPECT_EQ(res->truncated, n > kCap);
  }
  // A request may set its own cap.
  HttpRequest small = get(server->Origin() + "/body/10");
  // Takes precedence over the client's 64 KiB: of the ten bytes "abcdefghij" the first four
  // remain.
  small.bodyCap = 4;
  auto res = client->Do(Context::Background(), small);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->body, "abcd");
  EXPECT_TRUE(res->truncated);
}

TEST(HttpClientTest, HeadIsReportedApartFromABrokenOrUnwantedBody) {
  auto server = TlsServer::Start();
  // 1000 bytes announced, 5 sent: closed early, or left hanging on a kept-alive connection.
  server->Route("GET", "/cut/*", [](const ServerRequest& r) {
    // The path excludes the query, so "/cut/401?hang" still answers 401 and the query only decides
    // whether the connection stays open.
    ServerResponse res = ServerResponse::Text(r.path == "/cut/401" ? 401 : 200, "hello");
    res.WithHeader("X-Kind", "cut");
    res.contentLength = 1000;
    res.closeAfter = r.query != "hang";
    return res;
  });
  HttpClientOptions o = trusting();
  o.timeout = std::chrono::seconds(20);  // only reached when a body is waited for by mistake
  auto client = makeClient(o);

  // Do counts a body that ends early as a failure of the whole call, so the status is lost along
  // with it.
  auto plain = client->Do(Context::Background(), get(server->Origin() + "/cut/200"));
  ASSERT_FALSE(plain.ok());
  EXPECT_THAT(plain.error().Text(), ::testing::StartsWith("http: "));

  // DoWithHead succeeds as soon as there is a head; the broken body is reported beside it in
  // bodyError.
  auto split = client->DoWithHead(Context::Background(), get(server->Origin() + "/cut/200"));
  ASSERT_TRUE(split.ok()) << split.error().Text();
  EXPECT_EQ(split->status, 200);
  EXPECT_EQ(split->headers.Get("X-Kind"), "cut");
  EXPECT_TRUE(split->bodyError);
  EXPECT_FALSE(Is(split->bodyError, ErrorKind::kNetworkTimeout)) << split->bodyError.Text();

  // Declining the body of a rejected status returns at once, even when the body never ends.
  for (const char* query : {"", "?hang"}) {
    SCOPED_TRACE(query);
    HttpRequest req = get(server->Origin() + "/cut/401" + query);
    std::vector<std::pair<int, std::string>> seen;
    // Called with the status and headers before the body is read; returning false gives a
    // successful result with bodySkipped set and an empty body.
    req.wantBody = [&](int status, const HttpHeaders& h) {
      seen.emplace_back(status, h.Get("X-Kind").value_or(""));
      return status == 200;
    };
    for (bool head : {false, true}) {
      auto res = head ? client->DoWithHead(Context::Background(), req)
                      : client->Do(Context::Background(), req);
      ASSERT_TRUE(res.ok()) << res.error().Text();
      EXPECT_EQ(res->status, 401);
      EXPECT_TRUE(res->bodySkipped);
      EXPECT_EQ(res->body, "");
      EXPECT_FALSE(res->bodyError);
    }
    // One entry from Do and one from DoWithHead: the callback runs exactly once per call.
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>(2, {401, "cut"})));
  }
}

TEST(HttpClientTest, HeadersBothWays) {
  auto server = TlsServer::Start();
  server->Route("", "/echo", [](const ServerRequest&) {
    return ServerResponse::Text(429, "slow down")
        .WithHeader("Retry-After", "7")
        .WithHeader("mcp-session-id", "abc-123");
  });
  HttpClientOptions o = trusting();
  o.extraHeaders.Add("X-Client", "base");
  o.extraHeaders.Add("X-Overridden", "base");
  auto client = makeClient(o);
  HttpRequest post = get(server->Origin() + "/echo");
  post.method = "POST";
  // An empty body is not the same as no body: it is sent, with a Content-Length of 0.
  post.body = "";
  // The client-wide options carry the same name; the request's value must replace that one.
  post.headers.Add("X-Overridden", "request");
  auto res = client->Do(Context::Background(), post);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 429);
  // Header names match without regard to case: the server sent "Retry-After".
  EXPECT_EQ(res->headers.Get("retry-after"), "7");
  EXPECT_EQ(res->headers.Get("Mcp-Session-Id"), "abc-123");
  auto seen = server->Requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.Header("X-Client"), "base");
  EXPECT_EQ(seen.Header("X-Overridden"), "request");
  EXPECT_EQ(seen.Header("Content-Length"), "0");
  EXPECT_EQ(seen.Header("Content-Type"), std::nullopt) << "no content type unless asked for";
}

// Two servers on different ports are two origins even though the host is the same. Most routes on
// home_ answer with a redirect, and "/next" echoes the method and body it received, which shows
// how a redirect changed the request.
class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = TlsServer::Start();
    away_ = TlsServer::Start();
    home_->Route("", "/start",
                 [](const ServerRequest&) { return ServerResponse::Redirect(302, "/next?x=1"); });
    home_->Route("", "/next", [](const ServerRequest& r) {
      return ServerResponse::Text(200, "next " + r.method + " " + r.body);
    });
    // A relative location without a slash: "next" resolved against "/post" gives "/next".
    home_->Route("", "/post",
                 [](const ServerRequest&) { return ServerResponse::Redirect(303, "next"); });
    home_->Route("", "/keep",
                 [](const ServerRequest&) { return ServerResponse::Redirect(307, "/next"); });
    std::string awayUrl = away_->Origin() + "/landing";
    // The URL is captured by value because the handler runs long after SetUp has returned.
    home_->Route("", "/away", [awayUrl](const ServerRequest&) {
      return ServerResponse::Redirect(301, awayUrl);
    });
    // Redirects to itself, so only the hop limit can end a call that follows it.
    home_->Route("", "/loop",
                 [](const ServerRequest&) { return ServerResponse::Redirect(302, "/loop"); });
    away_->Route("", "/landing", ok);
  }

  // Puts credentials on the request itself, as opposed to the client-wide ones in extraHeaders;
  // the tests check which server gets to see them.
  HttpRequest authed(const std::string& path) {
    HttpRequest r = get(home_->Origin() + path);
    r.headers.Add("Authorization", "Basic cmlvdDpzZWNyZXQ=");
    return r;
  }

  std::unique_ptr<TlsServer> home_;
  std::unique_ptr<TlsServer> away_;
};

TEST_F(RedirectTest, SameOriginFollowedWithMethodRules) {
  HttpClientOptions o = trusting();
  o.redirects = RedirectPolicy::SameOrigin();
  auto client = makeClient(o);
  auto res = client->Do(Context::Background(), authed("/start"));
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
  // The trailing space is the separator before an empty body.
  EXPECT_EQ(res->body, "next GET ");
  // The result's URL is that of the last answer, not the one the caller asked for.
  EXPECT_EQ(res->url, home_->Origin() + "/next?x=1");
  EXPECT_EQ(home_->Requests().back().Header("Authorization"), "Basic cmlvdDpzZWNyZXQ=");

  // The 303 turns the POST into a GET and drops its body, while the 307 behind "/keep" repeats the
  // method and body unchanged.
  HttpRequest post = authed("/post");
  post.method = "POST";
  post.body = "form";
  auto seeOther = client->Do(Context::Background(), post);
  ASSERT_TRUE(seeOther.ok());
  EXPECT_EQ(seeOther->body, "next GET ");
  post.url = home_->Origin() + "/keep";
  auto kept = client->Do(Context::Background(), post);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->body, "next POST form");
}

// Leaving the origin under this policy is not an error: the caller gets the 301 itself, with its
// Location, and may decide what to do.
TEST_F(RedirectTest, CrossOriginHandedBackUnderSameOrigin) {
  HttpClientOptions o = trusting();
  o.redirects = RedirectPolicy::SameOrigin();
  auto client = makeClient(o);
  auto res = client->Do(Context::Background(), authed("/away"));
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 301);
  EXPECT_EQ(res->headers.Get("Location"), away_->Origin() + "/landing");
  EXPECT_EQ(away_->RequestCount(), 0u);
}

TEST_F(RedirectTest, CredentialsNeverReachAnotherOrigin) {
  HttpClientOptions o = trusting();
  // Credentials can come from the client's options or from the request. The first round of the
  // loop has both, the second only these, so removing just the request's header would not be
  // enough.
  o.extraHeaders.Add("Authorization", "Bearer client-wide");
  std::vector<std::string> seen;
  // The hook holds a reference to `seen`, which is declared before the client and so outlives it.
  o.redirects = RedirectPolicy::Hook([&](const RedirectStep& step) {
    seen.push_back(std::to_string(step.response.status) + " " + step.nextUrl);
    return RedirectAction::kFollow;
  });
  auto client = makeClient(o);
  for (bool clientWide : {false, true}) {
    SCOPED_TRACE(clientWide);
    HttpRequest r = clientWide ? get(home_->Origin() + "/away") : authed("/away");
    auto res = client->Do(Context::Background(), r);
    ASSERT_TRUE(res.ok()) << res.error().Text();
    EXPECT_EQ(res->body, "hello");
    ASSERT_FALSE(away_->Requests().empty());
    EXPECT_EQ(away_->Requests().back().Header("Authorization"), std::nullopt);
    // Shows that a credential was really sent to the first origin; without this, its absence at
    // the other one would prove nothing.
    EXPECT_TRUE(home_->Requests().back().Header("Authorization").has_value());
  }
  EXPECT_THAT(seen, ::testing::Each("301 " + away_->Origin() + "/landing"));
}

TEST_F(RedirectTest, RefusingHookAndNoneHandBackThe3xx) {
  // A hook that declines and a policy that never follows must look the same to the caller: a
  // successful result holding the 302.
  for (auto policy :
       {RedirectPolicy::Hook([](const RedirectStep&) { return RedirectAction::kReturnResponse; }),
        RedirectPolicy::None()}) {
    HttpClientOptions o = trusting();
    o.redirects = policy;
    auto client = makeClient(o);
    auto res = client->Do(Context::Background(), authed("/start"));
    ASSERT_TRUE(res.ok()) << res.error().Text();
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->headers.Get("Location"), "/next?x=1");
  }
  EXPECT_EQ(home_->RequestCount(), 2u) << "the next location is never fetched";
}

TEST_F(RedirectTest, TooManyRedirectsFail) {
  HttpClientOptions o = trusting();
  o.redirects = RedirectPolicy::SameOrigin(3);
  auto client = makeClient(o);
  auto res = client->Do(Context::Background(), authed("/loop"));
  ASSERT_FALSE(res.ok());
  // The first request plus the three redirects allowed make four; the fourth answer asks for one
  // more, and that fails the call instead of returning the 302.
  EXPECT_EQ(home_->RequestCount(), 4u);
}

TEST(HttpClientTest, ConcurrentTasksReuseConnections) {
  constexpr int kTasks = 16;
  constexpr int kEach = 8;
  auto server = TlsServer::Start();
  server->Route("GET", "/n", ok);
  auto client = makeClient();
  std::atomic<int> good{0};
  {
    TaskGroup group;
    for (int i = 0; i < kTasks; ++i) {
      group.Go([&](const Context& ctx) {
        for (int j = 0; j < kEach; ++j) {
          auto res = client->Do(ctx, get(server->Origin() + "/n"));
          // Tasks only count their successes, in an atomic because they run concurrently; a failed
          // call shows up as a total below 128.
          if (res.ok() && res->status == 200 && res->body == "hello") good.fetch_add(1);
        }
      });
    }
    // The tasks use the client, server and counter by reference, so all of them must finish before
    // the totals are read.
    group.Wait();
  }
  EXPECT_EQ(good.load(), kTasks * kEach);
  EXPECT_EQ(server->RequestCount(), static_cast<size_t>(kTasks * kEach));
  // A task has at most one call in flight, so 16 connections suffice for 128 requests; without
  // reuse there would be one connection per request.
  EXPECT_LE(server->ConnectionCount(), static_cast<size_t>(kTasks));
}

}  // namespace
}  // namespace mq
