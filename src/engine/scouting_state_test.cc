// The scouting state between tasks: mode in effect and queue choice, scope and budget, target
// picking with the report cache, the stop step, the publishing rule and the remembered walks,
// and what a connection change leaves of them. All on the fake clock.
#include <gtest/gtest.h>

#include <mutex>

#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/scouting.h"
#include "engine/scouting_test_support.h"

namespace mq::engine {
namespace {

using scouttest::Game;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Builds a row that Targets accepts by default; pass another identity state to get one it skips.
// The key equals the puuid.
core::Participant Row(std::string puuid, std::string identity = "known") {
  core::Participant p = core::NewParticipant();
  p.puuid = p.key = std::move(puuid);
  p.identityState = std::move(identity);
  p.connectionId = 1;
  return p;
}

// Ids run from prefix0 upward, so a different prefix gives players that no earlier row has used.
std::vector<core::Participant> Rows(int n, const std::string& prefix = "p") {
  std::vector<core::Participant> rows;
  for (int i = 0; i < n; ++i) rows.push_back(Row(prefix + std::to_string(i)));
  return rows;
}

// The read count of 20 is a marker: a loading report built from this one still shows 20, while one
// started from nothing shows 0. With the default complete30, age, state and season alone decide
// whether it can be reused.
std::shared_ptr<const core::ScoutReport> Report(std::string state, WallTime fetched,
                                                bool complete30 = true) {
  auto r = std::make_shared<core::ScoutReport>();
  r->state = std::move(state);
  r->fetchedAt = fetched;
  r->complete30 = complete30;
  r->read = 20;
  return r;
}

std::vector<std::string> Ids(const std::vector<core::Participant>& rows) {
  std::vector<std::string> out;
  for (const auto& p : rows) out.push_back(p.puuid);
  return out;
}

// Each case sets just the four fields ScoutModeOf looks at. The party cases show when the queue is
// believed over the map, the others that map and game mode must both agree with it.
TEST(ScoutStateTest, ModeInEffectFollowsStageQueueMapAndGameMode) {
  struct Case {
    std::string stage, gameMode;
    int queue, map, want;
  };
  const Case cases[] = {
      {"party", "CLASSIC", 420, 11, 420},
      {"party", "", 420, 0, 420},
      {"party", "ARAM", 420, 12, 420},  // the lobby trusts the queue
      {"party", "CONFLICT", 420, 12, 0},
      {"party", "CONFLICT", 420, 11, 0},  // CONFLICT is no game mode of the row
      {"preparing", "ARAM", 450, 12, 450},
      {"preparing", "CLASSIC", 450, 12, 0},
      {"in-game", "CLASSIC", 420, 12, 0},
      {"in-game", "classic", 420, 11, 420},
      {"in-game", "CLASSIC", 700, 11, 0},  // no catalog row
      {"preparing", "CLASSIC", 0, 11, 0},
  };
  for (const Case& c : cases) {
    core::Snapshot s;
    s.stage = c.stage;
    s.gameMode = c.gameMode;
    s.queueId = c.queue;
    s.mapId = c.map;
    EXPECT_EQ(ScoutModeOf(s), c.want) << c.stage << " " << c.gameMode << " " << c.queue;
  }
}

// An engine whose snapshot is a connected lobby of queue 420; publications are recorded.
struct EngineRig {
  // The engine below takes this clock, so time moves just when a test advances it.
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::mutex mu;
  std::vector<core::Snapshot> published;
  // Declared after the clock, the mutex and the vector, because members are built in order and
  // destroyed in reverse: the callback writes to published under mu and needs both alive for the
  // engine's whole life.
  Engine engine{nullptr,
                [this](const core::Snapshot& s) {
                  std::lock_guard lk(mu);
                  published.push_back(s);
                },
                {.clock = clock, .controllers = {}}};
  EngineCore& c = engine.core();

  // Writes the core's state directly under its lock, then publishes once so that the derived scout
  // fields are filled in before a test reads them.
  EngineRig() {
    std::unique_lock lk(c.mu);
    c.client = std::make_shared<scouttest::ScoutFake>();
    c.clientVersion = 1;
    c.snapshot.connected = true;
    c.snapshot.connectionId = 1;
    c.snapshot.stage = "party";
    c.snapshot.phase = "Lobby";
    c.snapshot.queueId = 420;
    c.snapshot.gameMode = "CLASSIC";
    c.snapshot.mapId = 11;
    c.publishLocked();
  }
  // Changes all four session fields under one lock with a single publication, so no mix of old
  // queue and new map is ever published.
  void session(std::string stage, int queue, int map, std::string mode) {
    std::unique_lock lk(c.mu);
    c.snapshot.stage = std::move(stage);
    c.snapshot.queueId = queue;
    c.snapshot.mapId = map;
    c.snapshot.gameMode = std::move(mode);
    c.publishLocked();
  }
  size_t sent() { return engine.PublicationMetrics().sent; }
};

// Runs the choice through the whole engine: refusal, acceptance, survival across publications, and
// its end when the mode changes.
TEST(ScoutStateTest, SetScoutQueueTakesEffectUntilTheModeChanges) {
  EngineRig r;
  ASSERT_EQ(r.engine.Snapshot().scoutQueue, 420);

  // Baseline for counting publications: a refused choice must leave it as it is and an accepted
  // one must add exactly one.
  size_t before = r.sent();
  auto [refused, err] = r.engine.SetScoutQueue(700);
  EXPECT_EQ(apperrors::CodeOf(err), "InvalidQueue");
  EXPECT_EQ(refused.scoutQueue, 420);
  EXPECT_EQ(r.sent(), before);  // nothing changed, nothing published
  EXPECT_FALSE(r.c.scouting.Manual());

  // Moves the clock so that updatedAt can be told apart from the time of the earlier publications.
  r.clock->Advance(seconds(1));
  auto [chosen, ok] = r.engine.SetScoutQueue(440);
  // The second value is an error, so false means the choice was accepted.
  EXPECT_FALSE(ok);
  EXPECT_EQ(chosen.scoutQueue, 440);
  // The mode in effect stays 420; the choice moves scoutQueue alone.
  EXPECT_EQ(chosen.actualScoutQueue, 420);
  EXPECT_EQ(chosen.updatedAt, r.clock->Now());
  EXPECT_EQ(r.sent(), before + 1);
  // Later publications keep the choice while the mode in effect stays.
  r.session("party", 420, 11, "CLASSIC");
  EXPECT_EQ(r.engine.Snapshot().scoutQueue, 440);

  // Champ select of ARAM: the mode in effect changes and the queue follows it.
  r.session("preparing", 450, 12, "ARAM");
  core::Snapshot s = r.engine.Snapshot();
  EXPECT_EQ(s.actualScoutQueue, 450);
  EXPECT_EQ(s.scoutQueue, 450);

  // A choice made during ARAM holds too, which gives the reset to 0 below something to undo: 440
  // goes back to 450, not to the lobby's 420.
  r.engine.SetScoutQueue(440);
  EXPECT_EQ(r.engine.Snapshot().scoutQueue, 440);
  auto [automatic, none] = r.engine.SetScoutQueue(0);
  EXPECT_FALSE(none);
  EXPECT_EQ(automatic.scoutQueue, 450);  // automatic again at once
  EXPECT_FALSE(r.c.scouting.Manual());
}

// Each case observes some games, makes the choice, then observes one more step and checks whether
// that step ended the choice.
TEST(ScoutStateTest, UserChoiceEndsWithANewGameTheLobbyOrAConnectionChange) {
  struct Step {
    int64_t game;
    std::string phase;
  };
  struct Case {
    const char* name;
    std::vector<Step> before;  // observed before the choice
    Step after;
    bool keeps;
  };
  const Case cases[] = {
      {"same game", {{7, "InProgress"}}, {7, "InProgress"}, true},
      {"game id appears", {}, {7, "GameStart"}, true},
      {"another game", {{7, "InProgress"}}, {8, "InProgress"}, false},
      {"back to the lobby after a game", {{7, "EndOfGame"}}, {0, "Lobby"}, false},
      {"lobby without a game before", {}, {0, "Lobby"}, true},
      {"champ select without a game id after one", {{7, "EndOfGame"}}, {0, "ChampSelect"}, false},
      {"champ select with no game before", {}, {0, "ChampSelect"}, true},
  };
  for (const Case& c : cases) {
    ScoutPreparation s;
    // Sets the mode before the choice. Without it the QueueFor at the end of the loop would see
    // the mode go from 0 to 420 and drop the choice itself, hiding what ObserveGame did.
    s.QueueFor(420);
    for (const Step& st : c.before) s.ObserveGame(st.game, st.phase);
    // Chosen after the earlier steps, so just the last step can end it.
    s.SelectQueue(440);
    s.ObserveGame(c.after.game, c.after.phase);
    EXPECT_EQ(s.Manual(), c.keeps) << c.name;
    // Checks the effect as well as the flag: a kept choice still answers 440, a dropped one falls
    // back to the mode's own 420.
    EXPECT_EQ(s.QueueFor(420), c.keeps ? 440 : 420) << c.name;
  }

  ScoutPreparation s;
  std::vector<core::Participant> rows;
  s.QueueFor(420);
  s.SelectQueue(440);
  EXPECT_EQ(s.ScopeFor("1:party:0", 420, rows), 440);  // a new scope keeps the choice
  // Also sets the mode back to 0, so the QueueFor below starts from nothing and answers 420.
  s.Invalidate();
  EXPECT_FALSE(s.Manual());
  EXPECT_EQ(s.Scope(), "");
  EXPECT_EQ(s.QueueFor(420), 420);
}

// Covers who is eligible, the order of picking, what the rows look like afterwards, and how long
// an attempt counts.
TEST(ScoutStateTest, TargetsAreKnownPlayersAtMostTenPerScope) {
  auto clock = FakeClock::Create();
  ScoutPreparation s;
  std::vector<core::Participant> rows = Rows(11);
  // Three ineligible rows go between p1 and p2: one without a known identity and two whose ids are
  // no real puuid. They must neither be picked nor use up a place, so p2 to p9 still fit.
  rows.insert(rows.begin() + 2, Row("unavailable-one", "unavailable"));
  rows.insert(rows.begin() + 3, Row("0"));
  rows.insert(rows.begin() + 4, Row("  "));
  // Set on the row but not in the cache, where Targets looks for reuse. It serves as the base of
  // p0's loading copy.
  rows[0].scout = Report("ready", clock->Now() - minutes(30));  // too old to reuse
  s.ScopeFor("1:party:0", 420, rows);

  ScoutPreparation::Picked first = s.Targets(rows, clock->Now());
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(Ids(first.targets),
            (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}));
  for (const auto& p : rows) {
    // Length two and a leading p fits p0 to p9 exactly: p10 is longer, and the blank id has the
    // right length but not the letter.
    const bool picked = p.puuid.size() == 2 && p.puuid[0] == 'p';
    ASSERT_EQ(p.scout != nullptr, picked) << p.puuid;
    if (!picked) continue;
    EXPECT_EQ(p.scout->state, "loading") << p.puuid;
  }
  // The row that had a report keeps its content while loading; a new one is empty.
  EXPECT_EQ(rows[0].scout->read, 20);
  EXPECT_EQ(rows[1].scout->read, 0);
  EXPECT_TRUE(rows[1].scout->champions.empty());
  EXPECT_TRUE(rows[1].scout->queues.empty());
  // Holds because Targets puts the loading report on the row before copying the row into the list.
  EXPECT_EQ(first.targets[0].scout->state, "loading");  // the targets are copies of the rows

  // The eleventh is never attempted in this scope, in no later task either.
  auto [ctx, token] = s.Begin(Context::Background(clock), clock->Now());
  s.Finish("1:party:0", token);
  ScoutPreparation::Picked second = s.Targets(rows, clock->Now());
  EXPECT_TRUE(second.targets.empty());
  EXPECT_FALSE(second.changed);
  EXPECT_EQ(rows.back().puuid, "p10");
  EXPECT_EQ(rows.back().scout, nullptr);
  EXPECT_EQ(s.Attempted(), 10u);

  // A new scope makes everybody eligible again.
  s.ScopeFor("1:preparing:0", 420, rows);
  EXPECT_EQ(s.Targets(rows, clock->Now()).targets.size(), 10u);
}

// Every case caches a report for p0 and none for p1. One target therefore means p0 was reused, two
// that it was read again.
TEST(ScoutStateTest, FreshFinishedCachedReportsAreReusedInsteadOfRead) {
  auto clock = FakeClock::Create();
  const WallTime now = clock->Now();
  // Copies a report that is young enough and complete, so the season's end alone decides. An end
  // equal to now already counts as over.
  auto withSeason = [&](WallTime end) {
    auto r = std::make_shared<core::ScoutReport>(*Report("ready", now - minutes(4)));
    r->season = core::ScoutSeason{"S", now - std::chrono::hours(24 * 60), end};
    return std::shared_ptr<const core::ScoutReport>(r);
  };
  struct Case {
    const char* name;
    std::shared_ptr<const core::ScoutReport> cached;
    bool reused;
  };
  const Case cases[] = {
      {"ready, 4 minutes old", Report("ready", now - minutes(4)), true},
      {"partial but complete30, 4 minutes old", Report("partial", now - minutes(4)), true},
      {"ready, 6 minutes old", Report("ready", now - minutes(6)), false},
      {"still loading", Report("loading", now - minutes(1)), false},
      {"without complete30", Report("ready", now - minutes(1), false), false},
      {"fetched in the future", Report("ready", now + minutes(1)), false},
      {"season still running", withSeason(now + std::chrono::hours(1)), true},
      {"season over", withSeason(now), false},
  };
  for (const Case& c : cases) {
    ScoutPreparation s;
    std::vector<core::Participant> rows = Rows(2);
    s.ScopeFor("1:party:0", 420, rows);
    // Saved after ScopeFor, into the cache that Targets then consults; the publish answer does not
    // matter here.
    s.RememberReport("p0", c.cached, false, now);
    ScoutPreparation::Picked picked = s.Targets(rows, now);
    EXPECT_EQ(picked.targets.size(), c.reused ? 1u : 2u) << c.name;
    // Compares pointers: reuse hands the row the cached object itself, not a copy.
    EXPECT_EQ(rows[0].scout == c.cached, c.reused) << c.name;
    // Reused or read, both players count as attempted.
    EXPECT_EQ(s.Attempted(), 2u) << c.name;
  }
}

// Follows one budget of 180 s over two tasks: the first uses 100 s, the second gets the remaining
// 80 s, and then a refresh and a new scope each start over.
TEST(ScoutStateTest, BudgetRunsFromTheFirstTaskAndIsRenewedByScopeOrRefresh) {
  auto clock = FakeClock::Create();
  const Context root = Context::Background(clock);
  ScoutPreparation s;
  std::vector<core::Participant> rows = Rows(3);
  s.ScopeFor("1:party:0", 420, rows);

  auto [first, token1] = s.Begin(root, clock->Now());
  ASSERT_EQ(s.Deadline(), clock->Now() + seconds(180));
  EXPECT_TRUE(s.HasTask());
  EXPECT_TRUE(s.Current("1:party:0", token1));
  // Refused before any row is looked at, so no player is marked as attempted by this call.
  EXPECT_TRUE(s.Targets(rows, clock->Now()).targets.empty());  // a task runs
  clock->Advance(seconds(100));
  s.Finish("1:party:0", token1);
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(s.HasTask());

  // A later task of the same scope has the same end.
  auto [second, token2] = s.Begin(root, clock->Now());
  EXPECT_NE(token1, token2);
  EXPECT_FALSE(s.Current("1:party:0", token1));
  EXPECT_EQ(s.Deadline(), clock->Now() + seconds(80));
  // 100 s and 79 s make 179 s, one second short of the end; the next step reaches 180 s and the
  // context expires by itself.
  clock->Advance(seconds(79));
  EXPECT_FALSE(second.Done());
  clock->Advance(seconds(1));
  EXPECT_TRUE(Is(second.Err(), ErrorKind::kDeadlineExceeded));
  s.Finish("1:party:0", token2);
  // Targets refuses when now is past the deadline, not when it equals it, so one more millisecond
  // is needed.
  clock->Advance(milliseconds(1));
  EXPECT_TRUE(s.Targets(rows, clock->Now()).targets.empty());  // the budget is spent

  // A refresh renews time, pages and players.
  s.Refresh(rows);
  // No deadline is set until the next Begin, which will start a full budget.
  EXPECT_FALSE(s.Deadline());
  EXPECT_EQ(s.Targets(rows, clock->Now()).targets.size(), 3u);

  // Pages: raised, never lowered; at 500 nothing more starts.
  std::vector<core::Participant> more = Rows(2, "q");
  s.RecordPages(499);
  // A smaller number arriving late must not win back pages already spent.
  s.RecordPages(10);
  EXPECT_EQ(s.PageCount(), 499);
  s.RecordPages(500);
  // The page limit is the sole reason here: the refresh cleared the deadline and no task is
  // registered.
  EXPECT_TRUE(s.Targets(more, clock->Now()).targets.empty());
  // A new scope renews both.
  s.ScopeFor("1:preparing:0", 420, more);
  EXPECT_EQ(s.PageCount(), 0);
  EXPECT_FALSE(s.Deadline());
  EXPECT_EQ(s.Targets(more, clock->Now()).targets.size(), 2u);
}

// The three rows stand for what Stop can meet: a loading report, a finished one, and none at all.
TEST(ScoutStateTest, StopKeepsLoadingReportsAsPartialAndRefusesTheTask) {
  auto clock = FakeClock::Create();
  ScoutPreparation s;
  std::vector<core::Participant> rows = Rows(3);
  s.ScopeFor("1:party:0", 420, rows);
  // Stop saves to an existing cache alone, so without this call CachedReport below would find
  // nothing.
  s.Targets(rows, clock->Now());  // creates the cache; all three loading
  auto ready = Report("ready", clock->Now());
  rows[1].scout = ready;
  rows[2].scout = nullptr;
  // Keeps the old object to show that Stop leaves it loading for anyone still holding it.
  auto loading = rows[0].scout;
  auto [ctx, token] = s.Begin(Context::Background(clock), clock->Now());

  s.Stop(rows);
  EXPECT_TRUE(Is(ctx.Err(), ErrorKind::kCanceled));
  EXPECT_FALSE(s.HasTask());
  EXPECT_FALSE(s.Current("1:party:0", token));
  ASSERT_NE(rows[0].scout, loading);  // replaced, not changed in place
  EXPECT_EQ(loading->state, "loading");
  EXPECT_EQ(rows[0].scout->state, "partial");
  EXPECT_EQ(rows[0].scout->message, "已保留读取结果");
  // The row and the cache share the same new object.
  EXPECT_EQ(s.CachedReport("p0"), rows[0].scout);
  EXPECT_EQ(rows[1].scout, ready);
  EXPECT_EQ(rows[2].scout, nullptr);
  // Finish of the stopped task does nothing to a later one.
  auto [next, token2] = s.Begin(Context::Background(clock), clock->Now());
  // Begin moved the token, so the old one no longer matches and the new task's context stays open.
  s.Finish("1:party:0", token);
  EXPECT_FALSE(next.Done());
  EXPECT_TRUE(s.Current("1:party:0", token2));
}

// Timeline in milliseconds: published at 0, held at 300 unless it is the first data, published at
// 600 because ready is not held back. The gap then runs from 600, so 1599 is held and 1600 goes
// out.
TEST(ScoutStateTest, LoadingSavesArePublishedAtMostOncePerSecond) {
  auto clock = FakeClock::Create();
  ScoutPreparation s;
  auto loading = Report("loading", clock->Now());
  EXPECT_TRUE(s.RememberReport("a", loading, false, clock->Now()));
  clock->Advance(milliseconds(300));
  EXPECT_FALSE(s.RememberReport("b", loading, false, clock->Now()));
  EXPECT_TRUE(s.RememberReport("c", loading, true, clock->Now()));  // first data
  clock->Advance(milliseconds(300));
  EXPECT_TRUE(s.RememberReport("a", Report("ready", clock->Now()), false, clock->Now()));
  clock->Advance(milliseconds(999));
  EXPECT_FALSE(s.RememberReport("a", loading, false, clock->Now()));
  clock->Advance(milliseconds(1));
  EXPECT_TRUE(s.RememberReport("a", loading, false, clock->Now()));
  // A clock set back does not hold loading reports back.
  clock->SetWall(clock->Now() - std::chrono::hours(1));
  EXPECT_TRUE(s.RememberReport("a", loading, false, clock->Now()));
}

// The two stores make room differently: the report cache starts over when full, the walks are
// thinned out one at a time.
TEST(ScoutStateTest, ReportCacheAndRememberedWalksAreBounded) {
  auto clock = FakeClock::Create();
  ScoutPreparation s;
  for (int i = 0; i < 64; ++i) {
    s.RememberReport("p" + std::to_string(i), Report("ready", clock->Now()), false, clock->Now());
  }
  EXPECT_EQ(s.CachedReports(), 64u);
  // The 65th save finds 64 entries, empties the cache and is then the sole one in it.
  s.RememberReport("p64", Report("ready", clock->Now()), false, clock->Now());
  EXPECT_EQ(s.CachedReports(), 1u);
  EXPECT_NE(s.CachedReport("p64"), nullptr);

  // The offset must be above 0, or the walk would count as unresumable and be thrown out first
  // whatever its age.
  auto cursor = [](const std::string& id, int offset) {
    ScoutCursor c;
    c.player = Row(id);
    c.offset = offset;
    return c;
  };
  // Stale and unresumable walks go first when the map is full.
  for (int i = 0; i < 8; ++i)
    s.RememberProgress(cursor("old" + std::to_string(i), 20), clock->Now());
  // Six minutes make the first eight walks stale while the next eight are fresh; together they
  // fill the map to 16.
  clock->Advance(minutes(6));
  for (int i = 0; i < 8; ++i)
    s.RememberProgress(cursor("new" + std::to_string(i), 20), clock->Now());
  EXPECT_EQ(s.RememberedWalks(), 16u);
  // Drops the eight stale walks and adds this one to the eight fresh: 9.
  s.RememberProgress(cursor("next", 20), clock->Now());
  EXPECT_EQ(s.RememberedWalks(), 9u);
  // Fresh walks alone never pass 16 either: the oldest make room.
  for (int i = 0; i < 20; ++i) {
    // Small steps give each walk its own age, yet all 20 together take 200 ms, so nothing goes
    // stale and room comes from evicting the oldest.
    clock->Advance(milliseconds(10));
    s.RememberProgress(cursor("many" + std::to_string(i), 20), clock->Now());
    EXPECT_LE(s.RememberedWalks(), 16u);
  }
  EXPECT_EQ(s.Resume(Row("many19"), clock->Now()).offset, 20);
  // 9 held and 20 added make 29 for 16 places, so the 13 oldest go, new0 among them. Offset 0
  // shows that its walk is gone.
  EXPECT_EQ(s.Resume(Row("new0"), clock->Now()).offset, 0);
  // Updating a walk already held does not evict another one.
  s.RememberProgress(cursor("many19", 40), clock->Now());
  EXPECT_EQ(s.RememberedWalks(), 16u);
  EXPECT_EQ(s.Resume(Row("many19"), clock->Now()).offset, 40);
  s.ClearProgress();
  EXPECT_EQ(s.RememberedWalks(), 0u);
  EXPECT_EQ(s.Resume(Row("many19"), clock->Now()).offset, 0);
}

// A resumed walk must bring back its matches and position but none of the counters of the task
// that made it.
TEST(ScoutStateTest, AFreshRememberedWalkIsResumed) {
  auto clock = FakeClock::Create();
  const WallTime now = clock->Now();
  struct Case {
    const char* name;
    Duration age;
    int offset;
    int matches;
    bool resumed;
  };
  const Case cases[] = {
      {"4 minutes old at offset 60", minutes(4), 60, 60, true},
      {"6 minutes old", minutes(6), 60, 60, false},
      {"at offset 0", minutes(1), 0, 0, false},
      {"1,000 matches", minutes(1), 1000, 1000, true},
      {"1,001 matches", minutes(1), 1020, 1001, false},
  };
  for (const Case& c : cases) {
    ScoutPreparation s;
    ScoutCursor walk;
    walk.player = Row("a");
    walk.offset = c.offset;
    for (int i = 0; i < c.matches; ++i) {
      // Ids rise from 1 while the play times go back an hour each, so the last match is the
      // oldest, as the line for walk.oldest expects.
      walk.matches.push_back(Game(i + 1, now - std::chrono::hours(i)));
      walk.seen.insert(i + 1);
    }
    walk.oldest = walk.matches.empty() ? WallTime{} : *walk.matches.back().playedAt;
    walk.twelve = walk.month = walk.complete = true;
    // Set to values a fresh cursor does not have, so that any of them carried over by Resume would
    // show.
    walk.pages = 3;
    walk.done = walk.invalid = walk.hasMore = true;
    walk.pageFails = 1;
    // Storing it with a past time ages the walk without moving the clock.
    s.RememberProgress(walk, now - c.age);

    core::Participant player = Row("a");
    // Given to the resuming row alone: the name in the result proves that the player comes from
    // the caller and not from the stored walk.
    player.displayName = "A#1";
    ScoutCursor got = s.Resume(player, now);
    EXPECT_EQ(got.player.displayName, "A#1") << c.name;
    // A refused walk reads as offset 0, the same as no walk at all. Exactly 1,000 matches are
    // still accepted, 1,001 are not.
    EXPECT_EQ(got.offset, c.resumed ? c.offset : 0) << c.name;
    EXPECT_EQ(got.matches.size(), c.resumed ? walk.matches.size() : 0u) << c.name;
    EXPECT_EQ(got.seen.size(), c.resumed ? walk.seen.size() : 0u) << c.name;
    EXPECT_EQ(got.oldest, c.resumed ? walk.oldest : WallTime{}) << c.name;
    EXPECT_EQ(got.month, c.resumed) << c.name;
    // Per-task counters and flags always start cleared.
    EXPECT_EQ(got.pages, 0) << c.name;
    EXPECT_EQ(got.pageFails, 0) << c.name;
    EXPECT_FALSE(got.done || got.invalid || got.hasMore) << c.name;
  }
}

// Fills each store, then stops and invalidates in the order a connection change needs.
TEST(ScoutStateTest, ConnectionChangeDropsCacheWalksAndAttemptedPlayers) {
  auto clock = FakeClock::Create();
  ScoutPreparation s;
  std::vector<core::Participant> rows = Rows(2);
  s.ScopeFor("1:party:0", 420, rows);
  s.Targets(rows, clock->Now());
  s.RememberReport("p0", Report("ready", clock->Now()), false, clock->Now());
  ScoutCursor walk;
  walk.player = rows[0];
  walk.offset = 40;
  walk.matches.push_back(Game(1, clock->Now()));
  s.RememberProgress(walk, clock->Now());
  s.RecordPages(7);
  auto [ctx, token] = s.Begin(Context::Background(clock), clock->Now());

  // Stop comes first because Invalidate does not cancel the task. The partial copies Stop puts in
  // the cache are then dropped along with the rest.
  s.Stop(rows);
  s.Invalidate();
  EXPECT_EQ(s.CachedReports(), 0u);
  EXPECT_EQ(s.RememberedWalks(), 0u);
  EXPECT_EQ(s.Attempted(), 0u);
  EXPECT_EQ(s.Scope(), "");
  EXPECT_EQ(s.Resume(rows[0], clock->Now()).offset, 0);
  // The budget of the old scope stays until the next scope renews it.
  EXPECT_EQ(s.PageCount(), 7);

  // The same players under the new connection: nothing old comes back.
  std::vector<core::Participant> fresh = Rows(2);
  for (auto& p : fresh) p.connectionId = 2;
  s.ScopeFor("2:party:0", 420, fresh);
  EXPECT_EQ(s.PageCount(), 0);
  ScoutPreparation::Picked picked = s.Targets(fresh, clock->Now());
  ASSERT_EQ(picked.targets.size(), 2u);
  // p0's cached report had 20 here; 0 shows that its loading report was started from nothing.
  EXPECT_EQ(fresh[0].scout->read, 0);
  EXPECT_EQ(fresh[0].scout->state, "loading");
  // The old task is refused twice over: its scope is gone, and Stop moved the token.
  EXPECT_FALSE(s.Current("1:party:0", token));
}

}  // namespace
}  // namespace mq::engine
