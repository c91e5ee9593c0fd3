// When roster scouting starts a task, and how a task walks: the season decides how far a ranked
// walk goes; an in-game roster is waited for; a phase hint pointing elsewhere starts nothing.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/scouting_test_support.h"
#include "engine/test_support.h"

namespace mq::engine {
namespace {

using namespace scouttest;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;

const WallTime kNow{std::chrono::seconds(1767225600)};

// A connected session of the given stage and queue with scouting's parent context in place,
// the way the run loop leaves it.
struct Rig {
  std::shared_ptr<FakeClock> clock = FakeClock::Create(kNow);
  std::shared_ptr<ScoutFake> src = std::make_shared<ScoutFake>();
  Engine engine{nullptr, [](const core::Snapshot&) {}, {.clock = clock, .controllers = {}}};
  EngineCore& c = engine.core();
  CancelableContext run = WithCancel(Context::Background(clock));

  Rig(std::string stage, std::string phase, int queue, const std::vector<std::string>& ids) {
    std::unique_lock lk(c.mu);
    c.client = src;
    c.clientVersion = 1;
    c.snapshot.connected = true;
    c.snapshot.connectionId = 1;
    c.snapshot.stage = std::move(stage);
    c.snapshot.phase = std::move(phase);
    c.snapshot.queueId = queue;
    c.snapshot.gameId = 9;
    for (const std::string& id : ids) {
      core::Participant p = core::NewParticipant();
      p.puuid = p.key = id;
      p.identityState = core::IsKnownPUUID(id) ? "known" : "unavailable";
      p.connectionId = 1;
      c.snapshot.participants.push_back(p);
    }
    c.initialMatch.SetParent(run.ctx);
  }
  ~Rig() { run.cancel(); }
  bool sync() {
    std::unique_lock lk(c.mu);
    c.syncScoutingLocked();
    return c.scouting.HasTask();
  }
  // Lets every pause between pages run out until the task has ended.
  void finish() {
    for (int i = 0; i < 2000 && c.scouting.HasTask(); ++i) {
      if (clock->WaitForTimerBy(clock->Monotonic() + kScoutPace, milliseconds(2))) {
        clock->Advance(kScoutPace);
      }
    }
    ASSERT_FALSE(c.scouting.HasTask());
  }
  std::vector<int> offsetsRead(const std::string& id) {
    std::vector<int> out;
    for (const auto& [who, offset] : src->Reads()) {
      if (who == id) out.push_back(offset);
    }
    return out;
  }
  std::shared_ptr<const core::ScoutReport> report(const std::string& id) {
    std::shared_lock lk(c.mu);
    for (const auto& p : c.snapshot.participants) {
      if (p.puuid == id) return p.scout;
    }
    return nullptr;
  }
};

TEST(ScoutTaskTest, ARankedSeasonCarriesTheWalkPastThirtyDays) {
  // One game a day for 90 days; the season began 60 days ago.
  struct Case {
    int queue;
    std::vector<int> offsets;
    bool complete;
  };
  for (const Case& k : {Case{420, {0, 20, 40, 60}, true}, Case{450, {0, 20}, false}}) {
    SCOPED_TRACE(k.queue);
    Rig r("party", "Lobby", k.queue, {"a"});
    r.src->SetHistory("a", 90, kNow - hours(1), days(1), 1000);
    r.src->SetSeason(std::optional<core::ScoutSeason>(
        core::ScoutSeason{"S", kNow - days(60), kNow + days(100)}));
    r.src->SetMasteries("a", {{1, 7, 1000}});
    ASSERT_TRUE(r.sync());
    EXPECT_EQ(r.report("a")->state, "loading");
    r.finish();
    EXPECT_EQ(r.offsetsRead("a"), k.offsets);
    auto got = r.report("a");
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got->state, "loading");
    EXPECT_EQ(got->complete, k.complete);
    EXPECT_TRUE(got->complete30);
    EXPECT_EQ(r.src->MasteryReads(), 1);
    // The player was attempted in this scope: another sync starts nothing.
    EXPECT_FALSE(r.sync());
  }
}

TEST(ScoutTaskTest, StartsOnlyForAnEligibleSession) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("p" + std::to_string(i));
  std::vector<std::string> nine = ten;
  nine.back() = "0";  // an identity the client did not give

  {
    SCOPED_TRACE("in game, roster incomplete until the third attempt");
    Rig r("in-game", "InProgress", 420, nine);
    EXPECT_FALSE(r.sync());
    for (int i = 0; i < 2; ++i) r.c.roster.Observe("InProgress", "InProgress", "in-game");
    EXPECT_FALSE(r.sync());
    r.c.roster.Observe("InProgress", "InProgress", "in-game");
    EXPECT_TRUE(r.sync());
    r.finish();
    EXPECT_EQ(r.c.scouting.Attempted(), 9u);
  }
  {
    SCOPED_TRACE("in game, complete roster");
    Rig r("in-game", "InProgress", 420, ten);
    EXPECT_TRUE(r.sync());
    r.finish();
  }
  {
    SCOPED_TRACE("the client has moved on");
    Rig r("party", "Lobby", 420, {"a"});
    r.c.phaseHint = "InProgress";
    EXPECT_FALSE(r.sync());
    EXPECT_TRUE(r.src->Reads().empty());
  }
  {
    SCOPED_TRACE("the run loop has ended");
    Rig r("party", "Lobby", 420, {"a"});
    r.run.cancel();
    EXPECT_FALSE(r.sync());
  }
  {
    SCOPED_TRACE("disconnected while a task runs");
    Rig r("party", "Lobby", 420, {"a"});
    r.src->SetHistory("a", 90, kNow - hours(1), days(1), 1000);
    r.src->Hold();
    ASSERT_TRUE(r.sync());
    ASSERT_TRUE(r.src->WaitInFlight(1));
    {
      std::unique_lock lk(r.c.mu);
      r.c.snapshot.connected = false;
      r.c.syncScoutingLocked();
      EXPECT_FALSE(r.c.scouting.HasTask());
    }
    r.src->Open();
    EXPECT_EQ(r.report("a")->state, "partial");
    EXPECT_EQ(r.report("a")->message, kScoutRetainedMessage);
  }
}

}  // namespace
}  // namespace mq::engine
