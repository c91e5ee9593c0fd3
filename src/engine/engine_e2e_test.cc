// The real engine, with the real discovery (through the lockfile) and the client-backed
// source, following the simulated game client on the fake clock: a whole session, a client
// restart, an account change and the client's exit during a game.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/sim_discoverer_test_support.h"
#include "engine/test_support.h"
#include "engine/snapshot_recorder_test_support.h"
#include "lcu/discovery.h"
#include "lcu/event_filters.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Session {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<testing::SimWorld> world = std::make_shared<testing::SimWorld>(31);
  std::filesystem::path lockfile;
  std::unique_ptr<testing::SimClient> sim;
  SnapshotRecorder rec;
  std::unique_ptr<Engine> engine;
  CancelableContext root = WithCancel(Context::Background(clock));
  std::thread loop;

  Session() {
    lockfile = std::filesystem::path(testing::WriteTempFile("engine-e2e-lockfile", ""));
    std::filesystem::remove(lockfile);
    Discoverer discover = LockfileDiscoverer(lockfile.string());
    auto built = Engine::NewWithHistoryCache(
        discover, [this](const core::Snapshot& s) { rec.Add(s); }, lockfile.string() + ".cache",
        {.clock = clock, .controllers = {}});
    EXPECT_TRUE(built.ok());
    engine = std::move(built->engine);
  }
  ~Session() {
    root.cancel();
    if (loop.joinable()) loop.join();
    engine.reset();
    if (sim) sim->Exit();
  }
  void StartSim() {
    sim = testing::SimClient::Start({.world = world,
                                     .clock = clock,
                                     .actionDelay = seconds(1),
                                     .lockfile = lockfile,
                                     .regionalOrigin = "https://127.0.0.1:1"});
  }
  // Advances by d once the loop has parked on a timer due within d.
  void AdvanceParked(Duration d) {
    EXPECT_TRUE(clock->WaitForTimerBy(clock->Monotonic() + d, kPublicationWait));
    EXPECT_TRUE(Settle());
    clock->Advance(d);
  }
  // Moves time on in steps (each once the loop has parked) until pred holds: for changes that
  // arrive as several events, each of which may restart a debounce.
  void DriveUntil(const std::function<bool(const core::Snapshot&)>& pred, Duration step,
                  const char* what) {
    DriveClock(*clock, [&] { return rec.Within(pred, milliseconds(0)); }, step, 40 * step);
    rec.WaitFor(pred, what);
  }
  void Step(const std::string& phase) {
    sim->Step();
    // A lobby event that comes with the phase change drops the poll it overtakes and polls
    // again after its debounce, so time has to move on.
    DriveUntil([&](const core::Snapshot& s) { return s.phase == phase; }, milliseconds(250),
               phase.c_str());
  }
};

bool RowsUnder(const core::Snapshot& s, uint64_t connection) {
  for (const core::Participant& p : s.participants) {
    if (p.connectionId != connection) return false;
  }
  return true;
}

TEST(EngineSessionTest, FollowsAWholeSessionARestartAndAnAccountChange) {
  Session t;
  t.loop = std::thread([&] { t.engine->Run(t.root.ctx); });
  const std::string notRunning = apperrors::Message("ClientNotRunning");
  t.rec.WaitFor([&](const core::Snapshot& s) { return s.message == notRunning; }, "not running");

  t.StartSim();
  t.AdvanceParked(seconds(10));
  const std::string me = t.sim->Account().puuid;
  core::Snapshot party = t.rec.WaitFor(
      [&](const core::Snapshot& s) {
        return s.stage == "party" && s.connected && s.selfKey == me && s.participants.size() == 1;
      },
      "party");
  EXPECT_EQ(party.participants[0].puuid, me);
  EXPECT_EQ(party.queueId, 420);
  EXPECT_EQ(party.mapId, 11);
  EXPECT_EQ(party.gameMode, "CLASSIC");
  EXPECT_EQ(party.region, "CN");
  const uint64_t firstConnection = party.connectionId;
  ASSERT_TRUE(t.sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));

  t.Step("Matchmaking");
  t.Step("ReadyCheck");
  // The simulated client expires a ready check nobody answered, so the user accepts it.
  t.sim->AnswerReadyCheck(testing::SimReadyAnswer::kAccept);
  t.Step("ChampSelect");
  core::Snapshot select = t.rec.WaitFor(
      [](const core::Snapshot& s) { return s.stage == "preparing" && s.participants.size() >= 5; },
      "champ select");
  EXPECT_NE(select.gameId, 0);
  ASSERT_TRUE(t.sim->WaitForSubscriber(std::string(lcu::kChampSelectTopic)));
  // The picks come as a champ-select event, refreshed 250 ms later.
  t.sim->Step();
  t.DriveUntil(
      [&](const core::Snapshot& s) {
        for (const core::Participant& p : s.participants) {
          if (p.puuid == me) return p.championId != 0;
        }
        return false;
      },
      milliseconds(250), "picks");

  t.Step("GameStart");
  core::Snapshot game = t.rec.WaitFor(
      [](const core::Snapshot& s) { return s.stage == "in-game" && s.participants.size() == 10; },
      "game roster");
  EXPECT_EQ(game.gameId, select.gameId);
  EXPECT_EQ(game.queueId, 420);
  EXPECT_TRUE(game.frozen);
  t.Step("InProgress");
  t.Step("WaitingForStats");
  t.Step("PreEndOfGame");
  t.Step("EndOfGame");
  t.Step("Lobby");
  t.rec.WaitFor([](const core::Snapshot& s) { return s.stage == "party"; }, "back in party");

  std::vector<std::string> stages;
  for (const core::Snapshot& s : t.rec.All()) {
    if (stages.empty() || stages.back() != s.stage) stages.push_back(s.stage);
  }
  EXPECT_EQ(stages,
            (std::vector<std::string>{"disconnected", "party", "preparing", "in-game", "party"}));

  // A restart on a new port: the next poll loses the client, the next lookup finds the new one.
  t.sim->Restart();
  t.DriveUntil([](const core::Snapshot& s) { return s.stage == "disconnected"; }, seconds(1),
               "lost");
  t.DriveUntil([](const core::Snapshot& s) { return s.stage == "party" && s.connected; },
               seconds(1), "reconnected");
  core::Snapshot back = t.rec.All().back();
  EXPECT_EQ(back.connectionId, firstConnection + 1);

  // An account change seen through a lobby event.
  ASSERT_TRUE(t.sim->WaitForSubscriber(std::string(lcu::kLobbyTopic)));
  const std::string other = t.world->players()[1].puuid;
  t.sim->SwitchAccount(1);
  t.DriveUntil([&](const core::Snapshot& s) { return s.selfKey == other && s.connected; },
               milliseconds(250), "switched");
  core::Snapshot switched = t.rec.All().back();
  EXPECT_EQ(switched.connectionId, firstConnection + 2);

  for (const core::Snapshot& s : t.rec.All()) {
    if (s.connectionId > firstConnection) {
      EXPECT_TRUE(RowsUnder(s, s.connectionId)) << "generation " << s.generation;
    }
  }
}

TEST(EngineSessionTest, ClientExitDuringAGameFreezesTheSnapshot) {
  Session t;
  t.StartSim();
  t.loop = std::thread([&] { t.engine->Run(t.root.ctx); });
  t.rec.WaitFor([](const core::Snapshot& s) { return s.stage == "party"; }, "party");
  ASSERT_TRUE(t.sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));
  t.sim->StepTo("InProgress");
  core::Snapshot game = t.rec.WaitFor(
      [](const core::Snapshot& s) {
        return s.phase == "InProgress" && s.participants.size() == 10;
      },
      "in game");

  t.sim->Exit();
  const std::string suffix = "；仍可查看已缓存的对局资料";
  t.DriveUntil([](const core::Snapshot& s) { return !s.connected; }, seconds(1), "connection lost");
  core::Snapshot lost = t.rec.All().back();
  EXPECT_EQ(lost.stage, "in-game");
  EXPECT_TRUE(lost.frozen);
  EXPECT_EQ(lost.generation, game.generation);
  EXPECT_EQ(lost.participants.size(), 10u);
  for (const core::Participant& p : lost.participants) EXPECT_TRUE(p.stale);
  EXPECT_TRUE(lost.message.ends_with(suffix)) << lost.message;

  // The next lookup finds no client: the catalog message, the game still shown.
  t.DriveUntil(
      [&](const core::Snapshot& s) {
        return s.message == apperrors::Message("ClientNotRunning") + suffix;
      },
      seconds(1), "client gone");
  core::Snapshot gone = t.rec.All().back();
  EXPECT_EQ(gone.stage, "in-game");
  EXPECT_EQ(gone.participants.size(), 10u);
}

}  // namespace
}  // namespace mq::engine
