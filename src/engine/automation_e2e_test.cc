// The real engine with the real ready-check and post-game controllers, the real discovery and
// the client-backed source, following the simulated game client on the fake clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/automation.h"
#include "engine/engine.h"
#include "engine/sim_discoverer_test_support.h"
#include "engine/test_support.h"
#include "lcu/discovery.h"
#include "lcu/event_filters.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The post-game controller's request deadline is set apart from the one-second probe, so that
// a drive in small steps never expires a request still in flight. Its jobs start from the
// engine's own review of the finished game.
postgame::Timings PostGameTimings() {
  postgame::Timings t;
  t.request = seconds(5);
  return t;
}

struct AutomationSession {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<testing::SimWorld> world = std::make_shared<testing::SimWorld>(41);
  std::filesystem::path lockfile;
  std::unique_ptr<testing::SimClient> sim;
  std::shared_ptr<AutoAccept> accept = std::make_shared<AutoAccept>(clock);
  std::shared_ptr<PostGame> postGame = std::make_shared<PostGame>(clock, PostGameTimings());
  std::unique_ptr<Engine> engine;
  CancelableContext root = WithCancel(Context::Background(clock));
  std::thread loop;

  AutomationSession() {
    lockfile = std::filesystem::path(testing::WriteTempFile("automation-e2e-lockfile", ""));
    Discoverer discover = LockfileDiscoverer(lockfile.string());
    sim = testing::SimClient::Start({.world = world,
                                     .clock = clock,
                                     .actionDelay = milliseconds(100),
                                     .lockfile = lockfile,
                                     .regionalOrigin = "https://127.0.0.1:1"});
    engine = std::make_unique<Engine>(
        discover, nullptr,
        EngineOptions{.clock = clock, .controllers = {accept, postGame, nullptr}});
    loop = std::thread([this] { engine->Run(root.ctx); });
  }
  ~AutomationSession() {
    root.cancel();
    if (loop.joinable()) loop.join();
    engine.reset();
    sim->Exit();
  }

  readycheck::Controller& ready() { return accept->controller(); }
  int accepts() {
    int n = 0;
    for (const auto& r : sim->server().Requests()) {
      if (r.method == "POST" && r.path == "/lol-matchmaking/v1/ready-check/accept") ++n;
    }
    return n;
  }
  // Moves time on in steps of at most `step`, each to an instant the settled code waits for,
  // until pred holds.
  bool DriveUntil(const std::function<bool()>& pred, Duration step, int steps = 80) {
    return DriveClock(*clock, pred, step, steps * step);
  }
  bool Status(std::string_view want) { return ready().Snapshot().Status == want; }

  // The post-game actions the client received, in order ("honor", "continue", "play-again",
  // "search"), from the client's current server (a restart starts a new record).
  std::vector<std::string> postGameActions() {
    static const std::vector<std::pair<std::string, std::string>> kinds = {
        {"/lol-honor/v1/ballot", "honor"},
        {"/lol-pre-end-of-game/v1/complete/missions-celebration", "continue"},
        {"/lol-lobby/v2/play-again", "play-again"},
        {"/lol-lobby/v2/lobby/matchmaking/search", "search"},
    };
    std::vector<std::string> out;
    for (const auto& r : sim->server().Requests()) {
      for (const auto& [path, name] : kinds) {
        if (r.method == "POST" && r.path == path) out.push_back(name);
      }
    }
    return out;
  }
  // Drives the post-game job in small steps, recording each status it shows, until `done`.
  bool DrivePostGame(const std::function<bool(const postgame::State&)>& done, Duration limit) {
    const MonoTime end = clock->Monotonic() + limit;
    for (;;) {
      EXPECT_TRUE(Settle());
      const postgame::State s = engine->PostGameStatus();
      if (statuses.empty() || statuses.back() != s.Status) statuses.push_back(s.Status);
      if (done(s)) return true;
      if (clock->Monotonic() >= end) return false;
      SettledStep(*clock, milliseconds(100));
    }
  }
  bool PostGameStatusIs(std::string_view want, Duration limit) {
    return DrivePostGame([&](const postgame::State& s) { return s.Status == want; }, limit);
  }
  // Plays a round until the engine has seen the game in progress, then moves the client on to
  // `phase` (an end-of-game screen) at once.
  void PlayGameTo(const std::string& phase) {
    ASSERT_TRUE(DriveUntil([&] { return engine->Snapshot().connected; }, seconds(1), 30));
    sim->StepTo("InProgress");
    ASSERT_TRUE(DriveUntil(
        [&] {
          core::Snapshot s = engine->Snapshot();
          return s.phase == "InProgress" && s.gameId == sim->CurrentGameId() && s.queueId > 0;
        },
        seconds(1), 40));
    sim->StepTo(phase);
  }
  std::vector<std::string> statuses;  // every post-game status the drive saw, in order
  // Connected, then into a ready check whose countdown runs.
  void OpenReadyCheck() {
    ASSERT_TRUE(DriveUntil([&] { return Status(readycheck::kStatusArmed); }, seconds(1), 30));
    ASSERT_TRUE(sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));
    sim->StepTo("ReadyCheck");
    ASSERT_TRUE(DriveUntil([&] { return Status(readycheck::kStatusCountdown); }, milliseconds(50)));
  }
};

TEST(AutomationEngineTest, AutoAcceptAcceptsAfterItsDelayAndNotBefore) {
  AutomationSession t;
  ASSERT_TRUE(t.ready().Configure(true, 3).ok());
  t.OpenReadyCheck();
  const WallTime due = t.ready().Snapshot().DueAt;
  EXPECT_GT(due, t.clock->Now());
  EXPECT_LE(due, t.clock->Now() + seconds(3));
  while (t.clock->Now() + milliseconds(50) < due) {
    EXPECT_EQ(t.accepts(), 0);
    SettledStep(*t.clock, milliseconds(50));
  }
  ASSERT_TRUE(
      t.DriveUntil([&] { return t.Status(readycheck::kStatusAccepted); }, milliseconds(50)));
  EXPECT_EQ(t.accepts(), 1);
  t.DriveUntil([] { return false; }, seconds(1), 5);
  EXPECT_EQ(t.accepts(), 1);
}

TEST(AutomationEngineTest, ASkippedReadyCheckIsLeftAlone) {
  AutomationSession t;
  ASSERT_TRUE(t.ready().Configure(true, 5).ok());
  t.OpenReadyCheck();
  auto [state, err] = t.ready().Skip();
  EXPECT_TRUE(err.IsNull());
  EXPECT_EQ(state.Status, readycheck::kStatusSkipped);
  t.DriveUntil([] { return false; }, milliseconds(500), 16);
  EXPECT_EQ(t.accepts(), 0);
  EXPECT_EQ(t.ready().Snapshot().Status, readycheck::kStatusSkipped);
}

TEST(AutomationEngineTest, SwitchingOffMidCountdownCancelsIt) {
  AutomationSession t;
  ASSERT_TRUE(t.ready().Configure(true, 3).ok());
  t.OpenReadyCheck();
  ASSERT_TRUE(t.ready().Configure(false, 3).ok());
  t.DriveUntil([] { return false; }, milliseconds(500), 12);
  EXPECT_EQ(t.accepts(), 0);
  EXPECT_EQ(t.ready().Snapshot().Status, readycheck::kStatusOff);
}

// The statuses `want` appear in `seen` in this order (others may come between).
bool InOrder(const std::vector<std::string>& seen, const std::vector<std::string_view>& want) {
  size_t i = 0;
  for (const std::string& s : seen) {
    if (i < want.size() && s == want[i]) ++i;
  }
  return i == want.size();
}

TEST(AutomationEngineTest, APostGameRunSkipsHonorReturnsToTheLobbyAndQueuesAgain) {
  AutomationSession t;
  ASSERT_TRUE(t.engine->ConfigurePostGame(true, true, 5, true).ok());
  t.PlayGameTo("EndOfGame");  // the honor ballot is open, nobody honoured
  ASSERT_TRUE(t.PostGameStatusIs(postgame::kStatusQueued, seconds(60)))
      << ::testing::PrintToString(t.statuses);
  // The countdowns last seconds of the clock the drive moves, so the drive sees each of them;
  // a status shown only while one request is answered can begin and end between two looks on
  // a loaded machine. The requests themselves, in order, show those steps.
  EXPECT_TRUE(InOrder(t.statuses,
                      {postgame::kStatusHonorCountdown, postgame::kStatusReturnCountdown,
                       postgame::kStatusQueueCountdown, postgame::kStatusQueued}))
      << ::testing::PrintToString(t.statuses);
  EXPECT_THAT(t.postGameActions(), ElementsAre("honor", "play-again", "search"));
  EXPECT_EQ(t.sim->Phase(), "Matchmaking");
  t.DrivePostGame([](const postgame::State&) { return false; }, seconds(20));
  EXPECT_EQ(t.engine->PostGameStatus().Status, postgame::kStatusQueued);
  EXPECT_EQ(t.postGameActions().size(), 3u);  // nothing after the job ended
}

TEST(AutomationEngineTest, APostGameRunContinuesTheMissionsScreenBeforeItReturns) {
  AutomationSession t;
  ASSERT_TRUE(t.engine->ConfigurePostGame(true, false, 10, false).ok());
  t.PlayGameTo("PreEndOfGame");  // the missions screen shows
  ASSERT_TRUE(t.PostGameStatusIs(postgame::kStatusReturned, seconds(60)))
      << ::testing::PrintToString(t.statuses);
  // As above: the statuses that last, and the requests for the short ones.
  EXPECT_TRUE(InOrder(t.statuses, {postgame::kStatusWaitingResult,
                                   postgame::kStatusReturnCountdown, postgame::kStatusReturned}))
      << ::testing::PrintToString(t.statuses);
  EXPECT_THAT(t.postGameActions(), ElementsAre("continue", "play-again"));
  EXPECT_EQ(t.sim->Phase(), "Lobby");
}

// Each failure in the lobby ends the job with its status, and nothing is sent after it.
TEST(AutomationEngineTest, LobbyFailuresEndThePostGameJobWithTheirStatus) {
  struct Case {
    const char* name;
    std::function<void(testing::SimClient&)> atGameEnd;
    std::function<void(testing::SimClient&)> duringCountdown;
    std::string_view want;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"not the leader", [](testing::SimClient& s) { s.SetLocalLeader(false); }, nullptr,
       postgame::kStatusNotLeader, {"play-again"}},
      {"a member joins during the countdown", nullptr,
       [](testing::SimClient& s) { s.AddLobbyMember(3); }, postgame::kStatusChanged,
       {"play-again"}},
      {"the lobby is not ready for 30 s",
       [](testing::SimClient& s) {
         for (int p = 1; p <= 6; ++p) s.AddLobbyMember(p);
       },
       nullptr, postgame::kStatusTimeout, {"play-again"}},
      {"matchmaking does not start", [](testing::SimClient& s) { s.FailSearches(1); }, nullptr,
       postgame::kStatusFailed, {"play-again", "search"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutomationSession t;
    ASSERT_TRUE(t.engine->ConfigurePostGame(true, true, 10, false).ok());
    t.PlayGameTo("EndOfGame");
    if (c.atGameEnd) c.atGameEnd(*t.sim);
    if (c.duringCountdown) {
      ASSERT_TRUE(t.PostGameStatusIs(postgame::kStatusQueueCountdown, seconds(30)))
          << ::testing::PrintToString(t.statuses);
      c.duringCountdown(*t.sim);
    }
    ASSERT_TRUE(t.PostGameStatusIs(c.want, seconds(80))) << ::testing::PrintToString(t.statuses);
    t.DrivePostGame([](const postgame::State&) { return false; }, seconds(20));
    EXPECT_EQ(t.engine->PostGameStatus().Status, c.want);
    EXPECT_EQ(t.postGameActions(), c.actions);
  }
}

// A job belongs to the connection it started on: once the client restarts (a new connection),
// the job ends and nothing reaches the restarted client, neither from it nor from a new job.
TEST(AutomationEngineTest, APostGameJobEndsWithItsConnection) {
  AutomationSession t;
  ASSERT_TRUE(t.engine->ConfigurePostGame(true, true, 20, false).ok());
  t.PlayGameTo("EndOfGame");
  ASSERT_TRUE(t.PostGameStatusIs(postgame::kStatusQueueCountdown, seconds(30)))
      << ::testing::PrintToString(t.statuses);
  const uint64_t before = t.engine->Snapshot().connectionId;
  t.sim->Restart();
  ASSERT_TRUE(t.DrivePostGame(
      [&](const postgame::State&) {
        core::Snapshot s = t.engine->Snapshot();
        return s.connected && s.connectionId > before;
      },
      seconds(30)));
  t.DrivePostGame([](const postgame::State&) { return false; }, seconds(30));
  const std::string end = t.engine->PostGameStatus().Status;
  EXPECT_TRUE(end == postgame::kStatusCancelled || end == postgame::kStatusFailed ||
              end == postgame::kStatusArmed)
      << end;
  EXPECT_FALSE(t.engine->CancelPostGame().second.IsNull());  // no job left
  EXPECT_THAT(t.postGameActions(), IsEmpty());
  EXPECT_EQ(t.sim->Phase(), "Lobby");
}

}  // namespace
}  // namespace mq::engine
