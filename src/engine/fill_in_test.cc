// The in-game fill-in's state (one fill-in per game, what a stop keeps) and its choice of
// targets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/match_stats.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/history_store.h"

namespace mq::engine {
namespace {

TEST(InitialMatchPreparationTest, OneFillInPerGameAndAStopKeepsTheHandleUntilItsFinish) {
  auto clock = FakeClock::Create();
  InitialMatchPreparation s;
  s.EnterGame(7, 1);
  // No parent yet: claimed, but nothing can run.
  std::optional<InitialMatchScope> first = s.Claim(1, 7);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(s.Begin(*first).has_value());

  s.SetParent(Context::Background(clock));
  s.EnterGame(8, 1);
  EXPECT_FALSE(s.Claim(2, 8).has_value()) << "another connection";
  std::optional<InitialMatchScope> scope = s.Claim(1, 8);
  ASSERT_TRUE(scope.has_value());
  EXPECT_FALSE(s.Claim(1, 8).has_value()) << "claimed once";
  std::optional<CancelableContext> run = s.Begin(*scope);
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(s.Running(8));
  EXPECT_TRUE(s.Valid(1, 8));
  EXPECT_FALSE(s.Valid(1, 7));

  // A stop cancels the worker and closes the game, but the handle stays until its finish.
  auto [version, hadTask] = s.Stop();
  EXPECT_EQ(version, 1u);
  EXPECT_TRUE(hadTask);
  EXPECT_TRUE(run->ctx.Done());
  EXPECT_TRUE(s.HasTask());
  EXPECT_FALSE(s.Running(8));
  EXPECT_FALSE(s.Valid(1, 8));
  // Entering the same game again changes nothing: it is not filled in twice.
  s.EnterGame(8, 1);
  EXPECT_FALSE(s.Claim(1, 8).has_value());
  EXPECT_TRUE(s.Finish(*scope));
  EXPECT_FALSE(s.HasTask());

  // A worker of an older game finishing after a new game was entered touches nothing.
  s.EnterGame(9, 1);
  std::optional<InitialMatchScope> next = s.Claim(1, 9);
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(s.Begin(*next).has_value());
  EXPECT_FALSE(s.Finish(*scope));
  EXPECT_TRUE(s.Running(9));
  // A game with nothing to fill in is closed at once.
  s.EnterGame(10, 1);
  std::optional<InitialMatchScope> empty = s.Claim(1, 10);
  ASSERT_TRUE(empty.has_value());
  s.Empty(*empty);
  EXPECT_FALSE(s.Begin(*empty).has_value());
}

TEST(InitialMatchTargetsTest, AtMostTenTargetsInRosterOrderWithCachedHistoriesApplied) {
  auto clock = FakeClock::Create();
  Engine engine(nullptr, nullptr, {.clock = clock, .controllers = {}});
  EngineCore& c = engine.core();
  std::unique_lock lk(c.mu);
  c.clientVersion = 3;
  std::vector<core::Participant> rows;
  // A hidden player first, then twelve players with identities; the second has a fresh
  // history read under this connection in the player cache.
  rows.push_back(core::Participant{});
  for (int i = 0; i < 12; ++i) {
    core::Participant p;
    p.puuid = "p-" + std::to_string(i);
    p.key = p.puuid;
    p.displayName = "name" + std::to_string(i) + "#1";
    p.identityState = std::string(core::kIdentityKnown);
    p.connectionId = 3;
    rows.push_back(p);
  }
  core::Participant cached = rows[2];
  core::ApplyHistory(cached, core::HistoryResult{}, c.now());
  cached.displayName = "cached#1";
  c.players.Remember(cached);
  c.snapshot.participants = rows;

  auto [targets, identities] = c.initialMatchTargetsLocked(3);
  EXPECT_TRUE(identities);
  // Without a client no profile is read automatically: the cached player is complete and is
  // no target, so the eleventh identity is the tenth target.
  ASSERT_EQ(targets.size(), 10u);
  EXPECT_EQ(targets.front().puuid, "p-0");
  EXPECT_EQ(targets.back().puuid, "p-10");
  for (const core::Participant& t : targets) EXPECT_NE(t.puuid, "p-1");
  const std::vector<core::Participant>& now = c.snapshot.participants;
  EXPECT_TRUE(UsableHistory(now[2]));
  EXPECT_EQ(now[2].displayName, "name1#1");  // a usable name is kept
  EXPECT_EQ(now[1].historyState, core::kHistoryLoading);
  EXPECT_EQ(now[11].historyState, core::kHistoryLoading);
  // Past the tenth target nothing is touched.
  EXPECT_EQ(now[12].historyState, core::kHistoryPending);
  EXPECT_EQ(now[0].historyState, core::kHistoryPending);

  c.snapshot.participants = {core::Participant{}};
  auto [none, any] = c.initialMatchTargetsLocked(3);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(any);
}

// Every game of the history names every player of its roster.
bool RosterNamed(const std::vector<core::Match>& history) {
  for (const core::Match& m : history) {
    for (const core::MatchPeer& peer : m.roster) {
      if (peer.displayName.empty()) return false;
    }
  }
  return !history.empty();
}

// The history cache holds a player's first page as the file gives it back, without names,
// while the player cache holds the same history as this connection read it: the game's
// rebuild and its fill-in keep the names.
TEST(InitialMatchTargetsTest, AHistoryReadBackFromTheFileDoesNotReplaceTheOneInMemory) {
  auto clock = FakeClock::Create();
  std::string dir = (std::filesystem::temp_directory_path() / "mq-fill-in-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(dir) / "history-cache.json";
  core::HistoryResult read;
  for (int64_t id : {3, 2, 1}) {
    core::Match m;
    m.gameId = id;
    m.roster = {{1, 100, 1, "Alice#CN1", true}, {2, 200, 2, "Bob#CN1", false}};
    read.matches.push_back(m);
  }
  read.meta.returned = 3;
  read.meta.fetchedAt = clock->Now();
  {
    OpenedHistoryStore earlier = OpenHistoryStore(file, {.clock = clock});
    ASSERT_TRUE(earlier.store);
    core::HistoryPage page;
    page.matches = read.matches;
    page.meta = read.meta;
    page.nextOffset = 3;
    earlier.store->Put("p-alice", page);
    earlier.store->Close();
  }

  Engine engine(nullptr, nullptr, {.clock = clock, .controllers = {}});
  EngineCore& c = engine.core();
  OpenedHistoryStore reopened = OpenHistoryStore(file, {.clock = clock});
  ASSERT_TRUE(reopened.store);
  std::optional<core::HistoryPage> fromFile = reopened.store->Get("p-alice", 0, Duration::zero());
  ASSERT_TRUE(fromFile);
  ASSERT_FALSE(RosterNamed(fromFile->matches));
  std::unique_lock lk(c.mu);
  c.historyStore = std::move(reopened.store);
  c.clientVersion = 3;
  c.snapshot.connectionId = 3;
  core::Participant alice = core::NewParticipant();
  alice.puuid = alice.key = "p-alice";
  alice.displayName = "Alice#CN1";
  alice.identityState = std::string(core::kIdentityKnown);
  alice.team = "ally";
  alice.connectionId = 3;
  core::Participant known = alice;
  core::ApplyHistory(known, read, c.now());
  c.players.Remember(known);

  // The game's roster arrives without histories.
  c.replaceLocked("in-game", "InProgress", 9, {alice}, "");
  ASSERT_EQ(c.snapshot.participants.size(), 1u);
  EXPECT_TRUE(RosterNamed(c.snapshot.participants[0].history));
  c.initialMatchTargetsLocked(3);
  EXPECT_TRUE(RosterNamed(c.snapshot.participants[0].history));
  ASSERT_TRUE(c.players.Player("p-alice"));
  EXPECT_TRUE(RosterNamed(c.players.Player("p-alice")->history));
  c.historyStore->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mq::engine
