// The real discovery, local API client, event-stream watchers and client-backed source
// against the simulated game client.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/task_group.h"
#include "lcu/client.h"
#include "lcu/discovery.h"
#include "lcu/event_filters.h"
#include "lcu/event_stream.h"
#include "source/tencent_lcu.h"
#include "testing/sim_client.h"

namespace mq::testing {
namespace {

std::unique_ptr<SimClient> StartSim(std::shared_ptr<SimWorld> world) {
  return SimClient::Start({.world = std::move(world),
                           .clock = FakeClock::Create(),
                           .actionDelay = std::chrono::seconds(1),
                           .lockfile = {},
                           .regionalOrigin = "https://127.0.0.1:1"});
}

// The real discovery through the simulation's lockfile, trusting the test root.
Result<lcu::Client> Discover(const SimClient& sim) {
  lcu::DiscoveryOptions options;
  options.trustAnchorPem = SharedPki().root.RootPem();
  return lcu::DiscoverFromPaths({sim.lockfilePath().string()}, options);
}

TEST(SimIntegrationTest, DiscoveryAndLocalClientFollowTheSessionAndARestart) {
  auto world = std::make_shared<SimWorld>(11);
  auto sim = StartSim(world);
  auto client = Discover(*sim);
  ASSERT_TRUE(client.ok()) << client.error().Text();
  Context ctx = Context::Background();

  auto me = client->Get(ctx, "/lol-summoner/v1/current-summoner");
  ASSERT_TRUE(me.ok()) << me.error().Text();
  EXPECT_EQ(nlohmann::json::parse(*me)["puuid"], sim->Account().puuid);

  // Every phase of one round, read back through the client as the script moves.
  std::vector<std::string> phases;
  for (int i = 0; i < 10; ++i) {
    // The user accepts in the client: the script never passes an unanswered ready check.
    if (sim->Phase() == "ReadyCheck") sim->AnswerReadyCheck(SimReadyAnswer::kAccept);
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
  auto again = Discover(*sim);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  auto phase = again->Get(ctx, "/lol-gameflow/v1/gameflow-phase");
  ASSERT_TRUE(phase.ok()) << phase.error().Text();
  EXPECT_EQ(*phase, "\"Lobby\"");
  EXPECT_EQ(sim->server().RequestCount(), 1u);  // the new server saw only the new client
}

// What the watchers reported, for the test thread to wait on.
class Reports {
 public:
  void Phase(const std::string& phase) {
    update([&] { phases_.push_back(phase); });
  }
  void Lobby() {
    update([&] { ++lobby_; });
  }
  void ChampSelect() {
    update([&] { ++champSelect_; });
  }
  void Ended(Status status) {
    update([&] { ended_.push_back(std::move(status)); });
  }

  // Waits (up to ten seconds, a limit never reached when things work) until `done` holds.
  bool WaitFor(const std::function<bool(const Reports&)>& done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done(*this); });
  }
  std::vector<std::string> phases() const {
    std::lock_guard lock(mu_);
    return phases_;
  }
  int lobbies() const {
    std::lock_guard lock(mu_);
    return lobby_;
  }
  int champSelects() const {
    std::lock_guard lock(mu_);
    return champSelect_;
  }

  // Read by WaitFor's predicates, which run under the lock.
  std::vector<std::string> phases_;
  int lobby_ = 0;
  int champSelect_ = 0;
  std::vector<Status> ended_;

 private:
  void update(const std::function<void()>& fn) {
    std::lock_guard lock(mu_);
    fn();
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
};

int CountKnown(const std::vector<core::Participant>& rows, const std::string& team) {
  return int(std::count_if(rows.begin(), rows.end(), [&](const core::Participant& p) {
    return p.team == team && !p.puuid.empty();
  }));
}

TEST(SimIntegrationTest, SourceAndWatchersFollowAWholeSessionAndAClientRestart) {
  auto world = std::make_shared<SimWorld>(23);
  auto sim = StartSim(world);
  auto client = Discover(*sim);
  ASSERT_TRUE(client.ok()) << client.error().Text();
  source::TencentLCU lcu(std::move(*client));
  Context ctx = Context::Background();
  const std::string me = sim->Account().puuid;

  Reports reports;
  TaskGroup watchers;
  watchers.Go([&](const Context& c) {
    reports.Ended(lcu.WatchSession(
        c, [&](const std::string& phase) { reports.Phase(phase); }, [&] { reports.Lobby(); }));
  });
  watchers.Go([&](const Context& c) {
    reports.Ended(lcu.WatchChampSelect(c, [&] { reports.ChampSelect(); }));
  });
  ASSERT_TRUE(sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));
  ASSERT_TRUE(sim->WaitForSubscriber(std::string(lcu::kLobbyTopic)));
  ASSERT_TRUE(sim->WaitForSubscriber(std::string(lcu::kChampSelectTopic)));

  auto account = lcu.AccountIdentity(ctx);
  ASSERT_TRUE(account.ok()) << account.error().Text();
  EXPECT_EQ(*account, me);
  auto lobby = lcu.ReadLobby(ctx);
  ASSERT_TRUE(lobby.ok()) << lobby.error().Text();
  ASSERT_EQ(lobby->participants.size(), 1u);
  EXPECT_EQ(lobby->participants[0].puuid, me);
  EXPECT_EQ(lobby->session, (source::SessionMetadata{"sim-party-0", "", 420, "CLASSIC", 11, ""}));

  // One whole round. Every step but the picks changes the phase, and the watcher reports each
  // change exactly once, in order; the source reads the roster each phase has.
  const std::vector<std::string> script = {
      "Matchmaking", "ReadyCheck",      "ChampSelect",  "ChampSelect", "GameStart",
      "InProgress",  "WaitingForStats", "PreEndOfGame", "EndOfGame",   "Lobby"};
  std::vector<std::string> distinct;
  int64_t selectionGame = 0;
  for (size_t i = 0; i < script.size(); ++i) {
    const int champBefore = reports.champSelects();
    if (sim->Phase() == "ReadyCheck") sim->AnswerReadyCheck(SimReadyAnswer::kAccept);
    sim->Step();
    const std::string& want = script[i];
    if (distinct.empty() || distinct.back() != want) distinct.push_back(want);
    ASSERT_TRUE(reports.WaitFor([&](const Reports& r) { return r.phases_ == distinct; }))
        << "step " << i << " (" << want << ")";
    auto phase = lcu.Phase(ctx);
    ASSERT_TRUE(phase.ok()) << phase.error().Text();
    EXPECT_EQ(*phase, want);

    if (want == "ChampSelect") {
      // Entering champ select and the picks each change the session's signature.
      ASSERT_TRUE(reports.WaitFor([&](const Reports& r) { return r.champSelect_ > champBefore; }))
          << "step " << i;
      auto sel = lcu.ReadSelection(ctx, lcu.RememberedSession());
      ASSERT_TRUE(sel.ok()) << sel.error().Text();
      EXPECT_NE(sel->gameId, 0);
      selectionGame = sel->gameId;
      EXPECT_EQ(CountKnown(sel->participants, "ally"), 5);
      EXPECT_EQ(CountKnown(sel->participants, "enemy"), 0);  // enemies stay hidden
      EXPECT_EQ(sel->session.SelectionKey, sim->ChampSelectConversation());
      EXPECT_EQ(sel->session.QueueID, 420);
      const bool picked = script[i - 1] == "ChampSelect";
      for (const core::Participant& p : sel->participants) {
        if (p.team == "ally") {
          EXPECT_EQ(p.championId != 0, picked) << p.puuid;
        }
      }
    }
    if (want == "InProgress") {
      auto game = lcu.ReadGame(ctx);
      ASSERT_TRUE(game.ok()) << game.error().Text();
      EXPECT_EQ(game->gameId, selectionGame);
      EXPECT_EQ(CountKnown(game->participants, "ally"), 5);
      EXPECT_EQ(CountKnown(game->participants, "enemy"), 5);
      EXPECT_EQ(game->session.Version, "15.24.1");
      auto roster = lcu.Roster(ctx);
      ASSERT_TRUE(roster.ok()) << roster.error().Text();
      EXPECT_EQ(roster->participants.size(), 10u);
    }
  }
  EXPECT_EQ(reports.phases(),
            (std::vector<std::string>{"Matchmaking", "ReadyCheck", "ChampSelect", "GameStart",
                                      "InProgress", "WaitingForStats", "PreEndOfGame", "EndOfGame",
                                      "Lobby"}));

  // An account change: the lobby watcher sees the new party, and after the reset the source
  // reads the new identity instead of its cached one.
  const int lobbyBefore = reports.lobbies();
  sim->SwitchAccount(1);
  ASSERT_TRUE(reports.WaitFor([&](const Reports& r) { return r.lobby_ > lobbyBefore; }));
  EXPECT_EQ(lcu.CachedAccountIdentity(), me);
  lcu.ResetIdentity();
  auto switched = lcu.AccountIdentity(ctx);
  ASSERT_TRUE(switched.ok()) << switched.error().Text();
  EXPECT_EQ(*switched, world->players()[1].puuid);

  // The client restarts: both watchers end with the stream's own end text, the old source's
  // reads fail, and nothing the old source does reaches the new client.
  sim->Restart();
  ASSERT_TRUE(reports.WaitFor([](const Reports& r) { return r.ended_.size() == 2; }));
  for (const Status& end : reports.ended_) {
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(end.error().Text() == lcu::kStreamEnded ||
                end.error().Text() == lcu::kStreamOpenFailed)
        << end.error().Text();
  }
  EXPECT_FALSE(lcu.Phase(ctx).ok());
  EXPECT_FALSE(lcu.ReadLobby(ctx).ok());
  EXPECT_EQ(sim->server().RequestCount(), 0u);
  watchers.Shutdown();
}

}  // namespace
}  // namespace mq::testing
