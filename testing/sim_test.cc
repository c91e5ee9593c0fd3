#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/base64.h"
#include "base/http_client.h"
#include "base/websocket_client.h"
#include "core/history_parser.h"
#include "core/match_detail_parser.h"
#include "core/sgp_parser.h"
#include "core/timeline_parser.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::testing {
namespace {

struct Sim {
  std::shared_ptr<SimWorld> world = std::make_shared<SimWorld>(7);
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::unique_ptr<SimClient> client;
  std::unique_ptr<SimRegional> regional;
  std::unique_ptr<HttpClient> http;

  Sim() {
    regional = SimRegional::Start(world, [this](const std::string& t) {
      return client != nullptr && client->IssuedToken(t);
    });
    client = SimClient::Start({.world = world,
                               .clock = clock,
                               .actionDelay = std::chrono::seconds(2),
                               .lockfile = {},
                               .regionalOrigin = regional->Origin()});
    HttpClientOptions o;
    o.trust = {TrustAnchor::Kind::kPemText, SharedPki().root.RootPem()};
    http = std::move(HttpClient::Create(o).value());
  }
  HttpResponse Call(const std::string& method, const std::string& url, std::string auth,
                    std::optional<std::string> body = std::nullopt) {
    HttpRequest r;
    r.method = method;
    r.url = url;
    r.headers = {{"Authorization", auth}};
    r.body = body;
    auto res = http->Do(Context::Background(), r);
    return res.ok() ? *res : HttpResponse{};
  }
  std::string Basic() { return "Basic " + Base64Encode("riot:" + client->password()); }
  HttpResponse Local(const std::string& path, const std::string& method = "GET") {
    return Call(method, "https://127.0.0.1:" + std::to_string(client->port()) + path, Basic(),
                method == "POST" ? std::optional<std::string>("{}") : std::nullopt);
  }
};

TEST(SimWorldTest, SameSeedSameWorldWithHistoriesInRange) {
  SimWorld a(3), b(3), c(4);
  EXPECT_EQ(a.ClientHistory(a.players()[0].puuid, 0, 19),
            b.ClientHistory(b.players()[0].puuid, 0, 19));
  EXPECT_NE(a.players()[0].puuid, c.players()[0].puuid);
  for (int i = 0; i < a.mainPlayers(); ++i) {
    EXPECT_GE(a.players()[size_t(i)].games.size(), 20u);
    EXPECT_LE(a.players()[size_t(i)].games.size(), 100u);
  }
}

TEST(SimClientTest, LockfileAndAuth) {
  Sim sim;
  std::ifstream in(sim.client->lockfilePath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "LeagueClient:4001:" + std::to_string(sim.client->port()) + ":" +
                            sim.client->password() + ":https");
  const std::string url =
      "https://127.0.0.1:" + std::to_string(sim.client->port()) + "/lol-gameflow/v1/gameflow-phase";
  EXPECT_EQ(sim.Call("GET", url, sim.Basic()).body, "\"Lobby\"");
  EXPECT_EQ(sim.Call("GET", url, "Basic " + Base64Encode("riot:wrong")).status, 401);
  EXPECT_EQ(sim.Call("GET", url, "").status, 401);

  // A restart moves the port and the password; the old credentials stop working.
  std::string oldPassword = sim.client->password();
  sim.client->Restart();
  EXPECT_NE(sim.client->password(), oldPassword);
  EXPECT_EQ(sim.Local("/lol-gameflow/v1/gameflow-phase").status, 200);
  EXPECT_EQ(sim.Call("GET",
                     "https://127.0.0.1:" + std::to_string(sim.client->port()) +
                         "/lol-gameflow/v1/gameflow-phase",
                     "Basic " + Base64Encode("riot:" + oldPassword))
                .status,
            401);
}

TEST(SimClientTest, ServedDocumentsParse) {
  Sim sim;
  const SimPlayer& me = sim.client->Account();
  auto page = sim.Local("/lol-match-history/v1/products/lol/" + me.puuid +
                        "/matches?begIndex=0&endIndex=19");
  core::ParsedHistory h = core::ParseHistory(page.body, me.puuid);
  ASSERT_TRUE(h.ok()) << h.error.Text();
  EXPECT_EQ(h.history.matches.size(), std::min<size_t>(20, me.games.size()));

  int64_t id = me.games[3];
  auto detailDoc = sim.Local("/lol-match-history/v1/games/" + std::to_string(id));
  auto detail = core::ParseMatchDetail(detailDoc.body, id, me.puuid);
  ASSERT_TRUE(detail.ok()) << detail.error().Text();
  auto tl = core::ParseMatchTimeline(
      sim.Local("/lol-match-history/v1/game-timelines/" + std::to_string(id)).body, *detail);
  EXPECT_TRUE(tl.ok()) << tl.error().Text();

  auto summoner = nlohmann::json::parse(sim.Local("/lol-summoner/v1/current-summoner").body);
  EXPECT_EQ(summoner["puuid"], me.puuid);
  auto aliases = sim.Call(
      "POST",
      "https://127.0.0.1:" + std::to_string(sim.client->port()) +
          "/lol-summoner/v1/summoners/aliases",
      sim.Basic(),
      nlohmann::json::array({{{"gameName", me.gameName}, {"tagLine", me.tagLine}}}).dump());
  EXPECT_EQ(nlohmann::json::parse(aliases.body)[0]["puuid"], me.puuid);
}

TEST(SimRegionalTest, TokensFromTheClientOnlyAndRecordsParse) {
  Sim sim;
  const SimPlayer& me = sim.client->Account();
  const std::string path =
      "/match-history-query/v1/products/lol/player/" + me.puuid + "/SUMMARY?count=20&startIndex=20";
  EXPECT_EQ(sim.Call("GET", sim.regional->Origin() + path, "Bearer made-up").status, 401);

  std::string token =
      nlohmann::json::parse(sim.Local("/entitlements/v1/token").body)["accessToken"];
  auto page = sim.Call("GET", sim.regional->Origin() + path, "Bearer " + token);
  core::ParsedHistory h = core::ParseSGPHistory(page.body, me.puuid, "HN1");
  ASSERT_TRUE(h.ok()) << h.error.Text();
  EXPECT_EQ(h.history.matches.size(), std::min<size_t>(20, me.games.size() - 20));

  int64_t id = me.games[0];
  const std::string game = "/match-history-query/v1/products/lol/HN1_" + std::to_string(id);
  auto detail = core::ParseSGPMatchDetail(
      sim.Call("GET", sim.regional->Origin() + game + "/SUMMARY", "Bearer " + token).body, id,
      me.puuid, "HN1");
  ASSERT_TRUE(detail.ok()) << detail.error().Text();
  auto tl = core::ParseSGPTimeline(
      sim.Call("GET", sim.regional->Origin() + game + "/DETAILS", "Bearer " + token).body, me.puuid,
      "HN1", *detail);
  EXPECT_TRUE(tl.ok()) << tl.error().Text();
}

TEST(SimFaultsTest, InjectedFaultsPerRoute) {
  Sim sim;
  sim.client->faults().Add({.pathPrefix = "/lol-gameflow/",
                            .status = 429,
                            .retryAfter = "3",
                            .delay = {},
                            .drop = false,
                            .malformed = false,
                            .oversized = false,
                            .times = 1});
  auto r = sim.Local("/lol-gameflow/v1/gameflow-phase");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.headers.Get("Retry-After").value_or(""), "3");
  EXPECT_EQ(sim.Local("/lol-gameflow/v1/gameflow-phase").status, 200);  // used up

  sim.client->faults().Add(
      {.pathPrefix = "/lol-chat/", .status = 0, .retryAfter = {}, .delay = {}, .drop = true});
  EXPECT_EQ(sim.Local("/lol-chat/v1/session").status, 0);
  sim.client->faults().Add({.pathPrefix = "/lol-ranked/",
                            .status = 0,
                            .retryAfter = {},
                            .delay = {},
                            .drop = false,
                            .malformed = true});
  auto bad = sim.Local("/lol-ranked/v1/ranked-stats/x");
  EXPECT_FALSE(nlohmann::json::accept(bad.body));
}

TEST(SimFaultsTest, LatencyDistributionStaysInRangeAndRepeatsForASeed) {
  auto delays = [](uint64_t seed) {
    SimFaults faults(seed);
    faults.Add({.pathPrefix = "/lol-",
                .status = 0,
                .retryAfter = {},
                .delay = std::chrono::milliseconds(20),
                .jitter = std::chrono::milliseconds(30)});
    std::vector<int64_t> out;
    for (int i = 0; i < 64; ++i) {
      auto r = faults.Apply("/lol-x", [] { return ServerResponse::Json("{}"); });
      out.push_back(r.value().delay.count());
    }
    return out;
  };
  std::vector<int64_t> first = delays(5);
  EXPECT_EQ(first, delays(5));
  EXPECT_NE(first, delays(6));
  std::set<int64_t> distinct(first.begin(), first.end());
  EXPECT_GT(distinct.size(), 8u);
  EXPECT_GE(*distinct.begin(), 20);
  EXPECT_LE(*distinct.rbegin(), 50);
}

TEST(SimClientTest, WholeSessionPushesEventsAndActionsWaitForTheClock) {
  Sim sim;
  WebSocketOptions o;
  o.trust = {TrustAnchor::Kind::kPemText, SharedPki().root.RootPem()};
  o.handshakeHeaders = {{"Authorization", sim.Basic()}};
  Context ctx = Context::Background();
  auto ws =
      WebSocketClient::Open(ctx, "wss://127.0.0.1:" + std::to_string(sim.client->port()) + "/", o);
  ASSERT_TRUE(ws.ok()) << ws.error().Text();
  const std::string phaseTopic = "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase";
  ASSERT_TRUE((*ws)->SendText(ctx, "[5,\"" + phaseTopic + "\"]").ok());
  ASSERT_TRUE(sim.client->WaitForSubscriber(phaseTopic));

  sim.client->Step();  // Matchmaking
  sim.client->Step();  // ReadyCheck
  auto accept = sim.Local("/lol-matchmaking/v1/ready-check/accept", "POST");
  EXPECT_EQ(accept.status, 204);
  auto ready = nlohmann::json::parse(sim.Local("/lol-matchmaking/v1/ready-check").body);
  EXPECT_EQ(ready["playerResponse"], "None");  // not before the delay
  sim.clock->Advance(std::chrono::seconds(2));
  ready = nlohmann::json::parse(sim.Local("/lol-matchmaking/v1/ready-check").body);
  EXPECT_EQ(ready["playerResponse"], "Accepted");

  sim.client->Step();  // ChampSelect, allies only
  auto cs = nlohmann::json::parse(sim.Local("/lol-champ-select/v1/session").body);
  EXPECT_EQ(cs["myTeam"].size(), 5u);
  EXPECT_EQ(cs["theirTeam"][0]["puuid"], "");
  EXPECT_EQ(cs["myTeam"][0]["championId"], 0);
  sim.client->Step();  // picks
  cs = nlohmann::json::parse(sim.Local("/lol-champ-select/v1/session").body);
  EXPECT_NE(cs["myTeam"][0]["championId"], 0);
  std::string chat = "/lol-chat/v1/conversations/" +
                     cs["chatDetails"]["multiUserChatId"].get<std::string>() + "/messages";
  EXPECT_EQ(sim.Call("POST", "https://127.0.0.1:" + std::to_string(sim.client->port()) + chat,
                     sim.Basic(), R"({"body":"hello","type":"chat"})")
                .status,
            200);
  EXPECT_EQ(sim.client->ChatMessages(), std::vector<std::string>{"hello"});

  sim.client->StepTo("EndOfGame");
  EXPECT_NE(sim.Local("/lol-honor-v2/v1/ballot").body, "null");
  EXPECT_EQ(sim.Local("/lol-lobby/v2/play-again", "POST").status, 204);
  sim.clock->Advance(std::chrono::seconds(2));
  EXPECT_EQ(sim.client->Phase(), "Lobby");

  std::vector<std::string> phases;
  while (phases.empty() || phases.back() != "Lobby") {
    auto m = (*ws)->Read(ctx);
    ASSERT_TRUE(m.ok());
    auto e = nlohmann::json::parse(m->data);
    ASSERT_EQ(e[0], 8);
    ASSERT_EQ(e[1], phaseTopic);
    phases.push_back(e[2]["data"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"Matchmaking", "ReadyCheck", "ChampSelect",
                                              "GameStart", "InProgress", "WaitingForStats",
                                              "PreEndOfGame", "EndOfGame", "Lobby"}));
}

}  // namespace
}  // namespace mq::testing
