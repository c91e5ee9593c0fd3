// The real engine follows the simulated game client through champ select on the fake clock;
// its published snapshots drive the guide service, whose provider reads the simulated guide
// service. The guide asked for must be the one of the champion the simulated user picked, at
// the position champ select assigned, in champ select and in the game.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engine/sim_discoverer_test_support.h"
#include "guides/champions.h"
#include "guides/service.h"
#include "guides/service_test_support.h"
#include "lcu/event_filters.h"
#include "testing/sim_client.h"

namespace mq::guides {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class Snapshots {
 public:
  void Add(const core::Snapshot& s) {
    std::lock_guard lk(mu_);
    last_ = s;
    cv_.notify_all();
  }
  bool Within(const std::function<bool(const core::Snapshot&)>& pred, milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return last_ && pred(*last_); });
  }
  core::Snapshot Last() {
    std::lock_guard lk(mu_);
    return last_.value_or(core::Snapshot{});
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<core::Snapshot> last_;
};

const core::Participant* self(const core::Snapshot& s) {
  for (const core::Participant& p : s.participants) {
    if (!s.selfKey.empty() && p.key == s.selfKey) return &p;
  }
  return nullptr;
}

TEST(GuideServiceEndToEndTest, ChampSelectAndTheGameAskForThePickedChampionAtItsPosition) {
  GuideWorld w;
  ASSERT_NE(w.opgg, nullptr);
  auto world = std::make_shared<testing::SimWorld>(31);
  const std::filesystem::path lockfile = w.cacheDir.path() / "lockfile";
  Snapshots snapshots;
  Service guides(w.Options());
  auto built = engine::Engine::NewWithHistoryCache(engine::LockfileDiscoverer(lockfile.string()),
                                                   // Observed before the test sees it.
                                                   [&](const core::Snapshot& s) {
                                                     guides.Observe(s);
                                                     snapshots.Add(s);
                                                   },
                                                   w.cacheDir.path() / "history-cache.json",
                                                   {.clock = w.clock, .controllers = {}});
  ASSERT_TRUE(built.ok());
  std::unique_ptr<engine::Engine> engine = std::move(built->engine);
  CancelableContext root = WithCancel(Context::Background(w.clock));
  std::thread loop([&] { engine->Run(root.ctx); });
  std::unique_ptr<testing::SimClient> sim;
  // On every way out: the engine's loop ends and is joined before what it feeds goes away.
  struct Finish {
    std::function<void()> fn;
    ~Finish() { fn(); }
  } finish{[&] {
    root.cancel();
    if (loop.joinable()) loop.join();
    engine.reset();
    guides.Shutdown();
    if (sim) sim->Exit();
  }};

  // Moves time on in steps, each once something has parked, until the engine publishes what
  // `pred` wants.
  auto driveUntil = [&](const std::function<bool(const core::Snapshot&)>& pred, Duration step,
                        const char* what) {
    for (int i = 0; i < 60; ++i) {
      if (snapshots.Within(pred, milliseconds(50))) return true;
      w.clock->WaitForTimerBy(w.clock->Monotonic() + step, milliseconds(200));
      w.clock->Advance(step);
    }
    bool ok = snapshots.Within(pred, seconds(5));
    EXPECT_TRUE(ok) << "no snapshot " << what << "; phase " << snapshots.Last().phase;
    return ok;
  };
  auto step = [&](const std::string& phase) {
    sim->Step();
    return driveUntil([&](const core::Snapshot& s) { return s.phase == phase; }, milliseconds(250),
                      phase.c_str());
  };

  sim = testing::SimClient::Start({.world = world,
                                   .clock = w.clock,
                                   .actionDelay = seconds(1),
                                   .lockfile = lockfile,
                                   .regionalOrigin = "https://127.0.0.1:1"});
  const std::string me = sim->Account().puuid;
  if (!driveUntil([&](const core::Snapshot& s) { return s.connected && s.selfKey == me; },
                  seconds(1), "connected")) {
    return;
  }
  ASSERT_TRUE(sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));
  EXPECT_EQ(guides.Snapshot().status, kStatusIdle);
  if (!step("Matchmaking") || !step("ReadyCheck")) return;
  sim->AnswerReadyCheck(testing::SimReadyAnswer::kAccept);
  if (!step("ChampSelect")) return;
  ASSERT_TRUE(sim->WaitForSubscriber(std::string(lcu::kChampSelectTopic)));
  // Before the picks nobody has a champion: nothing to prepare.
  EXPECT_EQ(guides.Snapshot().status, kStatusIdle);
  EXPECT_EQ(w.ToolCalls(), 0u);

  sim->Step();
  if (!driveUntil(
          [&](const core::Snapshot& s) {
            const core::Participant* p = self(s);
            return p != nullptr && p->championId != 0;
          },
          milliseconds(250), "picks")) {
    return;
  }
  const core::Snapshot picked = snapshots.Last();
  const core::Participant* mine = self(picked);
  ASSERT_NE(mine, nullptr);
  const int champion = mine->championId;
  ASSERT_TRUE(KnownChampion(champion));

  // Past the debounce the guide is read; time moves in steps well inside a request's limit.
  for (int i = 0; i < 30 && w.sim->ToolCalls().empty(); ++i) {
    w.clock->WaitForTimerBy(w.clock->Monotonic() + milliseconds(100), milliseconds(100));
    w.clock->Advance(milliseconds(100));
    for (int j = 0; j < 20 && w.sim->ToolCalls().empty(); ++j) {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  State ready = WaitForState(
      guides, [](const State& s) { return s.status == kStatusReady || s.status == kStatusFailed; },
      "a finished load");
  EXPECT_EQ(ready.status, kStatusReady) << ready.message;

  const std::vector<nlohmann::json> calls = w.sim->ToolCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["name"], "lol_get_champion_analysis");
  EXPECT_EQ(calls[0]["arguments"]["champion"], ChampionName(champion));
  EXPECT_EQ(calls[0]["arguments"]["position"], mine->position);
  EXPECT_EQ(ready.query.champion, champion);
  EXPECT_EQ(ready.query.mode, "ranked");
  EXPECT_EQ(ready.scope, Scope(picked));
  ASSERT_NE(ready.base, nullptr);
  EXPECT_EQ(ready.base->query.champion, champion);

  // In the game the roster comes from the game's session, and the position champ select
  // assigned stays the guide's.
  const std::string position = mine->position;
  ASSERT_FALSE(position.empty());
  if (!step("GameStart") || !step("InProgress")) return;
  const core::Snapshot game = snapshots.Last();
  const core::Participant* inGame = self(game);
  ASSERT_NE(inGame, nullptr);
  EXPECT_EQ(inGame->position, position);
  const State guide = guides.Snapshot();
  EXPECT_EQ(guide.scope, Scope(game));
  EXPECT_NE(guide.status, kStatusPosition) << guide.message;
  EXPECT_EQ(guide.query.champion, champion);
  EXPECT_EQ(guide.query.position, position);
  EXPECT_TRUE(guide.positionExplicit);
}

}  // namespace
}  // namespace mq::guides
