// The real engine with the real ready-check and post-game controllers, the real discovery and
// the client-backed source, following the simulated game client on the fake clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/automation.h"
#include "engine/engine.h"
#include "engine/sim_discoverer_test_support.h"
#include "lcu/discovery.h"
#include "lcu/event_filters.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct AutomationSession {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<testing::SimWorld> world = std::make_shared<testing::SimWorld>(41);
  std::filesystem::path lockfile;
  std::unique_ptr<testing::SimClient> sim;
  std::shared_ptr<AutoAccept> accept = std::make_shared<AutoAccept>(clock);
  std::shared_ptr<PostGame> postGame = std::make_shared<PostGame>(clock);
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
  // Moves time on in steps, each once something has parked, until pred holds.
  bool DriveUntil(const std::function<bool()>& pred, Duration step, int steps = 80) {
    for (int i = 0; i < steps; ++i) {
      if (pred()) return true;
      clock->WaitForTimerBy(clock->Monotonic() + step, milliseconds(200));
      clock->Advance(step);
    }
    return pred();
  }
  bool Status(std::string_view want) { return ready().Snapshot().Status == want; }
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
    t.clock->WaitForTimerBy(t.clock->Monotonic() + milliseconds(50), milliseconds(200));
    t.clock->Advance(milliseconds(50));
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

}  // namespace
}  // namespace mq::engine
