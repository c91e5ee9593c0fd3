// The simulated regional service through the real HTTP client: its named origin and
// certificate, token kinds, expiry and revocation, and the grouping read.
#include "testing/sim_regional.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/http_client.h"
#include "core/history_parser.h"
#include "core/sgp_parser.h"
#include "testing/sim_client.h"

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

// The modes the regional reads lean on: queue 2400 (enough of it for the first main player)
// and Arena with its sixteen players, in both services' documents.
TEST(SimWorldModesTest, MayhemAndArenaGamesParseInBothServices) {
  SimWorld world(7);
  const SimPlayer& first = world.players()[0];
  int mayhem = 0;
  for (size_t i = 0; i < first.games.size() && i < 60; ++i) {
    mayhem += world.Game(first.games[i])->queueId == 2400;
  }
  EXPECT_GE(mayhem, 21);
  int fewer = 0;
  for (size_t i = 0; i < world.players()[1].games.size() && i < 60; ++i) {
    fewer += world.Game(world.players()[1].games[i])->queueId == 2400;
  }
  EXPECT_LT(fewer, 21);

  // A tagged page holds only the queue's games.
  auto tagged = core::ParseSGPHistory(world.SGPHistoryPage(first.puuid, 0, 20, 2400), first.puuid,
                                      world.platform(), std::chrono::system_clock::now());
  ASSERT_TRUE(tagged.ok()) << tagged.error.Text();
  EXPECT_EQ(tagged.history.matches.size(), 20u);
  for (const core::Match& m : tagged.history.matches) EXPECT_EQ(m.queueId, 2400);

  // An Arena player's history: placements and eight teams from both services.
  const SimPlayer* arena = nullptr;
  int64_t arenaGame = 0;
  for (int i = 2; i < world.mainPlayers() && !arena; ++i) {
    for (size_t g = 0; g < 20 && g < world.players()[size_t(i)].games.size(); ++g) {
      const SimGame* game = world.Game(world.players()[size_t(i)].games[g]);
      if (game->queueId != 1700) continue;
      arena = &world.players()[size_t(i)];
      arenaGame = game->gameId;
      EXPECT_EQ(game->participants.size(), 16u);
      break;
    }
  }
  ASSERT_NE(arena, nullptr);
  auto local = core::ParseHistory(world.ClientHistory(arena->puuid, 0, 19), arena->puuid);
  auto remote =
      core::ParseSGPHistory(world.SGPHistoryPage(arena->puuid, 0, 20, std::nullopt), arena->puuid,
                            world.platform(), std::chrono::system_clock::now());
  ASSERT_TRUE(local.ok()) << local.error.Text();
  ASSERT_TRUE(remote.ok()) << remote.error.Text();
  for (const auto* parsed : {&local, &remote}) {
    bool found = false;
    for (const core::Match& m : parsed->history.matches) {
      if (m.gameId != arenaGame) continue;
      found = true;
      ASSERT_TRUE(m.arena.has_value());
      EXPECT_GE(m.arena->placement, 1);
      EXPECT_LE(m.arena->placement, 8);
      EXPECT_EQ(m.arena->teamCount, 8);
    }
    EXPECT_TRUE(found);
  }
}

// The grouping read wired to the simulated client's running game: both teams with their
// groups while the game runs, 404 before and after, and for a player outside the game.
TEST(SimRegionalOriginTest, GroupingFollowsTheClientsRunningGame) {
  auto clock = FakeClock::Create();
  auto world = std::make_shared<SimWorld>(5);
  auto client = SimClient::Start({.world = world, .clock = clock});
  SimClient* c = client.get();
  auto regional = SimRegional::Start(
      {.world = world,
       .tokenValid = [c](const std::string& t, SimTokenKind k) { return c->tokens().Valid(t, k); },
       .hostSuffix = std::string(kSimRegionalSuffix),
       .currentGame = {},
       .runningGame = [c](const std::string& puuid,
                          const std::string&) { return c->RunningGame(puuid); }});
  HttpClientOptions options;
  options.trust = TrustAnchor::PemText(SharedPki().root.RootPem());
  options.connectTo = regional->Connect();
  auto http = HttpClient::Create(options);
  ASSERT_TRUE(http.ok());
  const std::string token = client->tokens().Issue(SimTokenKind::kLeague);
  auto get = [&](const std::string& puuid) {
    HttpRequest req;
    req.url = regional->Origin() + "/gsm/v1/ledge/region/HN1/puuid/" + puuid;
    req.headers.Set("Authorization", "Bearer " + token);
    auto r = (*http)->Do(Context::Background(), req);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? *r : HttpResponse{};
  };
  const std::string me = client->Account().puuid;
  EXPECT_EQ(get(me).status, 404);
  client->AddLobbyMember(2);
  client->StepTo("InProgress");
  auto answer = get(me);
  ASSERT_EQ(answer.status, 200);
  auto game = nlohmann::json::parse(answer.body)["game"];
  EXPECT_EQ(game["id"], client->CurrentGameId());
  ASSERT_EQ(game["teamOne"].size(), 5u);
  ASSERT_EQ(game["teamTwo"].size(), 5u);
  EXPECT_EQ(game["teamOne"][0]["puuid"], me);
  std::map<int, int> groups;
  for (const auto* team : {&game["teamOne"], &game["teamTwo"]}) {
    for (const auto& m : *team) {
      if (m.contains("teamParticipantId")) ++groups[m["teamParticipantId"].get<int>()];
    }
  }
  EXPECT_EQ(groups, (std::map<int, int>{{101, 2}, {102, 2}, {203, 3}, {204, 2}}));
  EXPECT_EQ(get(world->players()[3].puuid).status, 404);  // not in this game
  client->Step();  // WaitingForStats: the game no longer runs
  EXPECT_EQ(get(me).status, 404);
}

}  // namespace
}  // namespace mq::testing
