/*
 * Runs the client against real TLS servers on the local machine and checks what goes over the
 * wire, which application error each failure becomes, and what the metrics and failure counter
 * record. Clients come from the discovery factory with the test root as trust anchor, and a friend
 * struct opens the private request function for methods and bodies that the public calls do not
 * offer. The counters outlive a single test, so their counts are compared as differences between a
 * reading before the call and one after it. The last test checks the message path rule alone,
 * without a server.
 */
#include "lcu/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "base/base64.h"
#include "diagnostics/request_metrics.h"
#include "lcu/discovery.h"
#include "testing/certificates.h"
#include "testing/tls_server.h"

namespace mq::lcu {

// Client names this struct as a friend, so its name and namespace must stay in step with that
// declaration. It lets the tests send a PUT, a malformed method or a POST with a chosen body.
struct ClientTestAccess {
  static Result<std::string> Request(const Client& c, const Context& ctx, std::string_view method,
                                     std::string_view path, std::optional<std::string> body) {
    return c.request(ctx, method, path, body);
  }
};

namespace {

using namespace std::chrono_literals;
using mq::testing::ServerRequest;
using mq::testing::ServerResponse;
using mq::testing::TlsServer;

// Without an anchor the client keeps the built-in publisher root. A failed construction is
// reported with ADD_FAILURE, because the fatal assertions cannot be used in a function that
// returns a value. The client returned then has no HTTP client, so a well-formed request on it
// ends as kClientUnavailable.
Client clientFor(int port, std::optional<std::string> anchor, std::string password = "pw") {
  DiscoveryOptions o;
  o.trustAnchorPem = std::move(anchor);
  Result<Client> c = NewClient(Credentials{port, std::move(password), ""}, o);
  if (!c.ok()) {
    ADD_FAILURE() << c.error().Text();
    return Client(nullptr, {});
  }
  return *c;
}

Client trustedClient(const TlsServer& server, std::string password = "pw") {
  return clientFor(server.port(), mq::testing::SharedPki().root.RootPem(), std::move(password));
}

// Leaving the body out differs from passing an empty string: only a body that is present, even an
// empty one, adds the JSON content type.
Result<std::string> call(const Client& c, std::string_view method, std::string_view path,
                         std::optional<std::string> body = std::nullopt,
                         const Context& ctx = Context::Background()) {
  return ClientTestAccess::Request(c, ctx, method, path, std::move(body));
}

// An absent entry counts as 0, so a before and after comparison also works for the first failure
// of its kind.
uint64_t failures(std::string_view code, int status) {
  for (const auto& m : apperrors::Failures().Snapshot()) {
    if (m.service == "client" && m.code == code && m.status == status) return m.count;
  }
  return 0;
}

// Metrics are looked up by category, not by path: the ranked-stats paths are found under "rank"
// and a chat message under "chat-send". A category with no calls yet gives a default metric.
diagnostics::Metric metric(const std::string& category) {
  auto snap = diagnostics::Default().Snapshot();
  auto it = snap.find(category);
  return it == snap.end() ? diagnostics::Metric{} : it->second;
}

// The rows show that method, path and status are judged together. A 204 from the ready-check path
// succeeds for POST but not for GET, a 201 succeeds for a chat message but not for an action, and
// PUT on the chat path gains nothing from the POST rules. The remaining rows pin the error code
// that each refused status becomes.
TEST(ClientRequestTest, AcceptedStatusTable) {
  auto server = TlsServer::Start();
  Client client = trustedClient(*server);
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string_view code;  // empty: success
  };
  const std::string chat = "/lol-chat/v1/conversations/abc%40champ-select.pvp.net/messages";
  const Case cases[] = {
      {"GET", "/lol-gameflow/v1/gameflow-phase", 200, ""},
      {"GET", "/lol-gameflow/v1/session", 204, apperrors::kDataUnavailable},
      {"GET", "/lol-matchmaking/v1/ready-check/accept", 204, apperrors::kDataUnavailable},
      {"POST", "/lol-matchmaking/v1/ready-check/accept", 204, ""},
      {"POST", "/lol-matchmaking/v1/ready-check/accept", 201, apperrors::kDataUnavailable},
      {"POST", "/lol-lobby/v2/play-again", 204, ""},
      {"POST", "/lol-lobby/v2/lobby/matchmaking/search", 204, ""},
      {"POST", "/lol-honor/v1/ballot", 204, ""},
      {"POST", "/lol-pre-end-of-game/v1/complete/missions-celebration", 204, ""},
      {"POST", "/lol-honor/v1/ballot?x=1", 204, apperrors::kDataUnavailable},
      {"POST", chat, 201, ""},
      {"POST", chat, 204, ""},
      {"POST", chat, 202, apperrors::kDataUnavailable},
      {"POST", "/lol-lobby/v2/lobby", 201, apperrors::kDataUnavailable},
      {"PUT", chat, 201, apperrors::kDataUnavailable},
      {"GET", "/x", 401, apperrors::kNotLoggedIn},
      {"GET", "/x", 403, apperrors::kAccessDenied},
      {"GET", "/x", 404, apperrors::kDataUnavailable},
      {"GET", "/x", 408, apperrors::kRequestTimeout},
      {"GET", "/x", 429, apperrors::kRateLimited},
      {"GET", "/x", 503, apperrors::kServiceBusy},
      {"GET", "/x", 504, apperrors::kRequestTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + std::to_string(c.status));
    int status = c.status;
    // The route is registered without the query, while the client still sends it, so the ballot
    // row with ?x=1 reaches the server and fails on its status. Several rows share a path, so the
    // route registered last must be the one that answers.
    server->Route("", c.path.substr(0, c.path.find('?')), [status](const ServerRequest&) {
      return ServerResponse::Text(status, status == 204 ? "" : "answer");
    });
    Result<std::string> got =
        call(client, c.method, c.path,
             c.method == "GET" ? std::nullopt : std::optional<std::string>("{}"));
    if (c.code.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, status == 204 ? "" : "answer");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(apperrors::CodeOf(got.error()), c.code);
      // A refused status stays in the error even if it is a 2xx: the GET that gets 204 reports
      // kDataUnavailable with status 204.
      EXPECT_EQ(apperrors::Status(got.error()), c.status);
    }
  }
}

// The password holds a colon on purpose. Basic credentials are split at the first colon, so
// "riot:s3cret:pw" still means user riot with the password s3cret:pw, and the client must send it
// unchanged.
TEST(ClientRequestTest, HeadersAndBodies) {
  auto server = TlsServer::Start();
  server->Route("", "/*", [](const ServerRequest&) { return ServerResponse::Json("[]"); });
  Client client = trustedClient(*server, "s3cret:pw");
  ASSERT_TRUE(client.Get(Context::Background(), "/lol-chat/v1/session").ok());
  ASSERT_TRUE(call(client, "POST", "/lol-lobby/v2/play-again").ok());
  ASSERT_TRUE(client.LookupSummonerAlias(Context::Background(), "玩家名", "TAG1").ok());

  std::vector<ServerRequest> reqs = server->Requests();
  // The calls above run one after another, so the indexes below follow their order: GET, POST
  // without a body, alias lookup.
  ASSERT_EQ(reqs.size(), 3u);
  for (const ServerRequest& r : reqs) {
    EXPECT_EQ(r.Header("Authorization"), "Basic " + Base64Encode("riot:s3cret:pw"));
  }
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_FALSE(reqs[0].Header("Content-Type"));
  // A POST without a body is sent with an empty one and no content type.
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].Header("Content-Length"), "0");
  EXPECT_FALSE(reqs[1].Header("Content-Type"));
  EXPECT_EQ(reqs[2].target, "/lol-summoner/v1/summoners/aliases");
  EXPECT_EQ(reqs[2].body, R"([{"gameName":"玩家名","tagLine":"TAG1"}])");
  EXPECT_EQ(reqs[2].Header("Content-Type"), "application/json");
}

// Each path breaks one part of the path rule: empty, no leading slash, a network path, a space,
// and a line break that would start a new header. The refusal must come before any connection, yet
// still be measured as a failed call.
TEST(ClientRequestTest, InvalidPathsNeverReachTheNetwork) {
  auto server = TlsServer::Start();
  Client client = trustedClient(*server);
  for (std::string_view path :
       {"", "lol-summoner/v1/current-summoner", "//evil.test/x", "/a b", "/a\r\nX-Injected: 1"}) {
    // The sum of both categories is compared, so the test does not depend on which of the two a
    // malformed path is filed under.
    uint64_t before = metric("other").failed + metric("profile").failed;
    Result<std::string> got = client.Get(Context::Background(), path);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(apperrors::CodeOf(got.error()), apperrors::kInvalidResponse);
    // Status 0 means that no HTTP answer was involved.
    EXPECT_EQ(apperrors::Status(got.error()), 0);
    EXPECT_EQ(metric("other").failed + metric("profile").failed, before + 1) << path;
  }
  EXPECT_EQ(metric("other").lastStatus, 0);
  EXPECT_EQ(call(client, "BAD METHOD", "/x").error().Text(),
            apperrors::Message(apperrors::kInvalidResponse));
  // Checked once at the end, this covers all the paths above and the bad method as well.
  EXPECT_EQ(server->RequestCount(), 0u);
}

TEST(ClientRequestTest, FailuresAreCountedAndMeasured) {
  auto server = TlsServer::Start();
  server->Route("GET", "/lol-ranked/v1/ranked-stats/p",
                [](const ServerRequest&) { return ServerResponse::Text(401, "no"); });
  Client client = trustedClient(*server);
  // Both readings must be taken before the call, since other tests in the same process may already
  // have added to these counters.
  uint64_t before = failures("NotLoggedIn", 401);
  diagnostics::Metric m0 = metric("rank");
  Result<std::string> got = client.Get(Context::Background(), "/lol-ranked/v1/ranked-stats/p");
  EXPECT_EQ(apperrors::CodeOf(got.error()), apperrors::kNotLoggedIn);
  EXPECT_EQ(failures("NotLoggedIn", 401), before + 1);
  diagnostics::Metric m1 = metric("rank");
  EXPECT_EQ(m1.calls, m0.calls + 1);
  EXPECT_EQ(m1.failed, m0.failed + 1);
  EXPECT_EQ(m1.lastStatus, 401);
}

TEST(ClientRequestTest, SuccessStatusIsMeasured) {
  auto server = TlsServer::Start();
  server->Route("GET", "/lol-ranked/v1/ranked-stats/q",
                [](const ServerRequest&) { return ServerResponse::Json("{}"); });
  diagnostics::Metric m0 = metric("rank");
  ASSERT_TRUE(
      trustedClient(*server).Get(Context::Background(), "/lol-ranked/v1/ranked-stats/q").ok());
  diagnostics::Metric m1 = metric("rank");
  EXPECT_EQ(m1.calls, m0.calls + 1);
  EXPECT_EQ(m1.failed, m0.failed);
  EXPECT_EQ(m1.lastStatus, 200);

  // Another accepted status is recorded as it came, not as a plain success.
  server->Route("POST", "/lol-matchmaking/v1/ready-check/accept",
                [](const ServerRequest&) { return ServerResponse::Text(204, ""); });
  Client client = trustedClient(*server);
  const diagnostics::Metric accept0 = metric("ready-check-accept");
  ASSERT_TRUE(call(client, "POST", "/lol-matchmaking/v1/ready-check/accept").ok());
  // The failed count must not move, which shows that a 204 counts as a success here although it is
  // not 200.
  const diagnostics::Metric accept = metric("ready-check-accept");
  EXPECT_EQ(accept.lastStatus, 204);
  EXPECT_EQ(accept.failed, accept0.failed);
  const std::string chat = "/lol-chat/v1/conversations/abc%40champ-select.pvp.net/messages";
  server->Route("POST", chat, [](const ServerRequest&) { return ServerResponse::Json("{}", 201); });
  const diagnostics::Metric sent0 = metric("chat-send");
  ASSERT_TRUE(call(client, "POST", chat, std::string("{}")).ok());
  EXPECT_EQ(metric("chat-send").lastStatus, 201);
  EXPECT_EQ(metric("chat-send").failed, sent0.failed);
}

TEST(ClientRequestTest, BrokenBodiesAndRejectedStatuses) {
  auto server = TlsServer::Start();
  // 1000 bytes announced and 5 sent; then the connection closes, or stays open ("hang").
  server->Route("GET", "/lol-ranked/v1/ranked-stats/*", [](const ServerRequest& r) {
    // The query is kept apart from the path, so "/401?hang" still ends in "/401" for this test and
    // gets the 401 answer.
    ServerResponse res =
        ServerResponse::Text(r.path.ends_with("/401") ? 401 : 200, "hello", "application/json");
    res.contentLength = 1000;
    res.closeAfter = r.query != "hang";
    return res;
  });
  Client client = trustedClient(*server);
  struct Case {
    std::string path;
    std::string_view code;
    int status;  // in the error
  };
  // The first row has an accepted status but a cut-off body, so the error is kInvalidResponse with
  // status 0, while the metric still shows 200. In the 401 rows the status decides alone, so the
  // missing 995 bytes make no difference, whether the connection closes or stays open.
  for (const Case& c : std::vector<Case>{
           {"/lol-ranked/v1/ranked-stats/200", apperrors::kInvalidResponse, 0},
           {"/lol-ranked/v1/ranked-stats/401", apperrors::kNotLoggedIn, 401},
           // Before the fix this waited the whole 5 s time-out for the body.
           {"/lol-ranked/v1/ranked-stats/401?hang", apperrors::kNotLoggedIn, 401},
       }) {
    SCOPED_TRACE(c.path);
    diagnostics::Metric m0 = metric("rank");
    Result<std::string> got = client.Get(Context::Background(), c.path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(apperrors::CodeOf(got.error()), c.code);
    EXPECT_EQ(apperrors::Status(got.error()), c.status);
    diagnostics::Metric m1 = metric("rank");
    EXPECT_EQ(m1.failed, m0.failed + 1);
    // The status that arrived is measured, whatever became of the body.
    EXPECT_EQ(m1.lastStatus, c.path.find("/401") != std::string::npos ? 401 : 200);
  }
}

TEST(ClientRequestTest, BodyIsCutAt8MiB) {
  auto server = TlsServer::Start();
  // The body is one byte over the cap, 8388609 against 8388608, and only that extra byte is a Z. A
  // result of the right size ending in b therefore shows that the tail was dropped and the start
  // kept. The cut answer still counts as a success.
  std::string big(kMaxResponseBytes + 1, 'b');
  big.back() = 'Z';
  server->Route("GET", "/big",
                [&big](const ServerRequest&) { return ServerResponse::Text(200, big); });
  Result<std::string> got = trustedClient(*server).Get(Context::Background(), "/big");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->size(), kMaxResponseBytes);
  EXPECT_EQ(got->back(), 'b');
}

// Covers calls that end without a usable HTTP answer. They must stay distinguishable:
// cancellation, a passed deadline and an unreachable or untrusted server each lead to their own
// code, the last two sharing kClientUnavailable.
TEST(ClientRequestTest, TransportFailures) {
  auto server = TlsServer::Start();
  server->Route("GET", "/silent", [](const ServerRequest&) { return ServerResponse::Silent(); });
  Client client = trustedClient(*server);

  // Cancelled before the call: the context decides whatever the transport says.
  auto canceled = WithCancel(Context::Background());
  canceled.cancel();
  EXPECT_EQ(apperrors::CodeOf(client.Get(canceled.ctx, "/silent").error()),
            apperrors::kRequestCanceled);

  // A deadline passing while the server is silent.
  auto clock = FakeClock::Create();
  // The deadline runs on the fake clock, so it passes only when the test advances it and no real
  // two seconds are spent waiting.
  auto timed = WithTimeout(Context::Background(clock), 2s);
  size_t seen = server->RequestCount();
  Result<std::string> late = Result<std::string>(std::string());
  std::thread caller([&] { late = client.Get(timed.ctx, "/silent"); });
  // The request must have reached the server before the clock moves. Otherwise the deadline could
  // pass before anything was sent, and the test would no longer cover a silent server.
  ASSERT_TRUE(server->WaitForRequests(seen + 1));
  clock->Advance(2s);
  // The other thread writes late, so it may be read only after the join.
  caller.join();
  EXPECT_EQ(apperrors::CodeOf(late.error()), apperrors::kRequestTimeout);

  // Nothing listening.
  Client refused =
      clientFor(mq::testing::UnusedLocalPort(), mq::testing::SharedPki().root.RootPem());
  EXPECT_EQ(apperrors::CodeOf(refused.Get(Context::Background(), "/x").error()),
            apperrors::kClientUnavailable);

  // The built-in publisher root does not trust the test server: verification is on.
  Client untrusted = clientFor(server->port(), std::nullopt);
  // The silent route helps here: if the certificate were accepted, the call would wait for an
  // answer instead of failing as unavailable.
  EXPECT_EQ(apperrors::CodeOf(untrusted.Get(Context::Background(), "/silent").error()),
            apperrors::kClientUnavailable);
}

// The second server listens on another port, which makes it another origin. Its catch-all route
// would answer any request, so a followed redirect would show up both as a success and in its
// request count.
TEST(ClientRequestTest, RedirectsStayWithinTheOrigin) {
  auto server = TlsServer::Start();
  auto other = TlsServer::Start();
  other->Route("", "/*", [](const ServerRequest&) { return ServerResponse::Text(200, "stolen"); });
  server->Route("GET", "/moved",
                [](const ServerRequest&) { return ServerResponse::Redirect(302, "/here"); });
  server->Route("GET", "/here",
                [](const ServerRequest&) { return ServerResponse::Text(200, "here"); });
  std::string away = other->Origin() + "/x";
  server->Route("GET", "/away",
                [away](const ServerRequest&) { return ServerResponse::Redirect(302, away); });
  Client client = trustedClient(*server);
  Result<std::string> same = client.Get(Context::Background(), "/moved");
  ASSERT_TRUE(same.ok()) << same.error().Text();
  EXPECT_EQ(*same, "here");
  Result<std::string> cross = client.Get(Context::Background(), "/away");
  ASSERT_FALSE(cross.ok());
  EXPECT_EQ(apperrors::CodeOf(cross.error()), apperrors::kDataUnavailable);
  // The redirect that is not followed comes back as an ordinary response, and 302 is then refused
  // like any other status that is not accepted.
  EXPECT_EQ(apperrors::Status(cross.error()), 302);
  EXPECT_EQ(other->RequestCount(), 0u);
}

// The rows pin the edges of the path rule: ids of 256 and 257 bytes, an empty id, a slash both raw
// and escaped as %2F, broken escapes such as %zz and %4, characters outside the id rule, and
// anything after the closing "/messages", including a query.
TEST(ChatMessagePathTest, Table) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/lol-chat/v1/conversations/abc/messages", true},
      {"/lol-chat/v1/conversations/a_b@c.d+e:f-g/messages", true},
      {"/lol-chat/v1/conversations/abc%40champ-select.pvp.net/messages", true},
      {"/lol-chat/v1/conversations/" + std::string(256, 'a') + "/messages", true},
      {"/lol-chat/v1/conversations/" + std::string(257, 'a') + "/messages", false},
      {"/lol-chat/v1/conversations//messages", false},
      {"/lol-chat/v1/conversations/messages", false},
      {"/lol-chat/v1/conversations/a%2Fb/messages", false},
      {"/lol-chat/v1/conversations/a/b/messages", false},
      {"/lol-chat/v1/conversations/a%zz/messages", false},
      {"/lol-chat/v1/conversations/a%4/messages", false},
      {"/lol-chat/v1/conversations/名字/messages", false},
      {"/lol-chat/v1/conversations/a b/messages", false},
      {"/lol-chat/v1/conversations/abc/messages/", false},
      {"/lol-chat/v1/conversations/abc/messages?x=1", false},
      {"/lol-chat/v2/conversations/abc/messages", false},
  };
  for (const Case& c : cases) EXPECT_EQ(chatMessagePath(c.path), c.ok) << c.path;
}

}  // namespace
}  // namespace mq::lcu
