// The real discovery and local API client against the simulated game client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lcu/client.h"
#include "lcu/discovery.h"
#include "testing/sim_client.h"

namespace mq::testing {
namespace {

TEST(SimIntegrationTest, DiscoveryAndLocalClientFollowTheSessionAndARestart) {
  auto world = std::make_shared<SimWorld>(11);
  auto sim = SimClient::Start({.world = world,
                               .clock = FakeClock::Create(),
                               .actionDelay = std::chrono::seconds(1),
                               .lockfile = {},
                               .regionalOrigin = "https://127.0.0.1:1"});
  lcu::DiscoveryOptions options;
  options.trustAnchorPem = SharedPki().root.RootPem();
  auto client = lcu::DiscoverFromPaths({sim->lockfilePath().string()}, options);
  ASSERT_TRUE(client.ok()) << client.error().Text();
  Context ctx = Context::Background();

  auto me = client->Get(ctx, "/lol-summoner/v1/current-summoner");
  ASSERT_TRUE(me.ok()) << me.error().Text();
  EXPECT_EQ(nlohmann::json::parse(*me)["puuid"], sim->Account().puuid);

  // Every phase of one round, read back through the client as the script moves.
  std::vector<std::string> phases;
  for (int i = 0; i < 10; ++i) {
    sim->Step();
    auto phase = client->Get(ctx, "/lol-gameflow/v1/gameflow-phase");
    ASSERT_TRUE(phase.ok()) << phase.error().Text();
    phases.push_back(nlohmann::json::parse(*phase).get<std::string>());
    if (phases.back() == "ChampSelect") {
      auto cs = client->Get(ctx, "/lol-champ-select/v1/session");
      ASSERT_TRUE(cs.ok());
      EXPECT_EQ(nlohmann::json::parse(*cs)["myTeam"][0]["puuid"], sim->Account().puuid);
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{
                        "Matchmaking", "ReadyCheck", "ChampSelect", "ChampSelect", "GameStart",
                        "InProgress", "WaitingForStats", "PreEndOfGame", "EndOfGame", "Lobby"}));

  // Every request carried the lockfile's credentials.
  for (const ServerRequest& r : sim->server().Requests()) {
    EXPECT_TRUE(r.Header("Authorization").has_value()) << r.path;
  }

  // After a restart the old client fails; discovery through the rewritten lockfile recovers.
  sim->Restart();
  EXPECT_FALSE(client->Get(ctx, "/lol-gameflow/v1/gameflow-phase").ok());
  auto again = lcu::DiscoverFromPaths({sim->lockfilePath().string()}, options);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  auto phase = again->Get(ctx, "/lol-gameflow/v1/gameflow-phase");
  ASSERT_TRUE(phase.ok()) << phase.error().Text();
  EXPECT_EQ(*phase, "\"Lobby\"");
  EXPECT_EQ(sim->server().RequestCount(), 1u);  // the new server saw only the new client
}

}  // namespace
}  // namespace mq::testing
