// The simulated regional service through the real HTTP client: its named origin and
// certificate, token kinds, expiry and revocation, and the grouping read.
#include "testing/sim_regional.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/http_client.h"

namespace mq::testing {
namespace {

using std::chrono::seconds;

TEST(SimRegionalOriginTest, NamedOriginTokenKindsAndGrouping) {
  auto clock = FakeClock::Create();
  auto world = std::make_shared<SimWorld>(3, "NJ100");
  SimTokens tokens(clock);
  std::string game;  // the running game, as the grouping read answers it
  auto regional = SimRegional::Start(
      {.world = world,
       .tokenValid = [&](const std::string& t, SimTokenKind k) { return tokens.Valid(t, k); },
       .hostSuffix = std::string(kSimRegionalSuffix),
       .currentGame = [&] { return game; }});
  EXPECT_EQ(regional->Origin(), "https://nj100.regional.test:21019");

  HttpClientOptions options;
  options.trust = TrustAnchor::PemText(SharedPki().root.RootPem());
  options.connectTo = regional->Connect();
  auto http = HttpClient::Create(options);
  ASSERT_TRUE(http.ok());
  Context ctx = Context::Background();
  auto get = [&](const std::string& path, const std::string& token) {
    HttpRequest req;
    req.url = regional->Origin() + path;
    req.headers.Set("Authorization", "Bearer " + token);
    auto r = (*http)->Do(ctx, req);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? *r : HttpResponse{};
  };

  const SimPlayer& p = world->players().front();
  const std::string history =
      "/match-history-query/v1/products/lol/player/" + p.puuid + "/SUMMARY?count=20&startIndex=0";
  const std::string ranked = "/leagues-ledge/v2/rankedStats/puuid/" + p.puuid;
  const std::string history1 = tokens.Issue(SimTokenKind::kHistory);
  const std::string league1 = tokens.Issue(SimTokenKind::kLeague);
  EXPECT_EQ(get(history, history1).status, 200);
  EXPECT_EQ(get(history, league1).status, 401);  // wrong kind
  EXPECT_EQ(get(ranked, league1).status, 200);
  EXPECT_EQ(get(ranked, history1).status, 401);
  EXPECT_EQ(get(history, "made-up").status, 401);

  // The grouping read answers the running game, and 404 outside one.
  const std::string group = "/gsm/v1/ledge/region/NJ100/puuid/" + p.puuid;
  EXPECT_EQ(get(group, league1).status, 404);
  game = R"({"id":42,"teamOne":[],"teamTwo":[]})";
  auto grouping = get(group, league1);
  EXPECT_EQ(grouping.status, 200);
  EXPECT_EQ(nlohmann::json::parse(grouping.body)["game"]["id"], 42);

  // Expiry on the clock, and revocation of everything issued (account switch, restart).
  tokens.SetLifetime(seconds(60));
  const std::string shortLived = tokens.Issue(SimTokenKind::kHistory);
  clock->Advance(seconds(61));
  EXPECT_EQ(get(history, shortLived).status, 401);
  EXPECT_EQ(get(history, history1).status, 200);
  tokens.RevokeAll();
  EXPECT_EQ(get(history, history1).status, 401);
  EXPECT_EQ(regional->Unauthorized(), 5);

  // A latency-only fault still answers with the route's document.
  regional->faults().Add(
      {.pathPrefix = "/match-history-query/", .delay = std::chrono::milliseconds(1), .times = 1});
  const std::string fresh = tokens.Issue(SimTokenKind::kHistory);
  auto slow = get(history, fresh);
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(nlohmann::json::parse(slow.body)["games"].size(), 20u);
}

}  // namespace
}  // namespace mq::testing
