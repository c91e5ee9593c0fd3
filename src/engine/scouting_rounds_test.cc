// The history cursor's rules, and the page rounds, mastery step and season read of a scouting
// task run through the real engine against a scripted scouting source on the fake clock.
#include "engine/scouting_rounds.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/scouting_test_support.h"
#include "engine/test_support.h"

namespace mq::engine {
namespace {

using scouttest::Game;
using scouttest::Page;
using scouttest::ScoutFake;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Far from WallTime{}, which the cursor reads as "no play time", so that even kCutoff minus 60
// days counts as a real time.
const WallTime kCutoff = WallTime{} + hours(24 * 365 * 56);

// Ids rise while play times fall, which is the newest-first order the cursor expects. Games(1, 20,
// kCutoff - 1 h, 1 h) gives ids 1 to 20, played 1 to 20 hours before the cut-off. With n = 0 the
// list is empty.
std::vector<core::Match> Games(int64_t firstId, int n, WallTime newest, Duration step) {
  std::vector<core::Match> out;
  for (int i = 0; i < n; ++i) out.push_back(Game(firstId + i, newest - step * i));
  return out;
}

// ---- The cursor ----

TEST(ScoutCursorTest, PagesThatBreakTheRangeCloseTheWalkAsRangeLimited) {
  auto clock = FakeClock::Create();
  struct Case {
    const char* name;
    std::function<void(core::HistoryPage&)> edit;
  };
  // Each edit breaks one rule of an otherwise valid page of 20 games at offset 0, so a failure
  // points at a single check. For example, the next offset becomes 21 where 0 + 20 games allow 20.
  const Case cases[] = {
      {"offset differs", [](core::HistoryPage& p) { p.offset = 20; }},
      {"returned 21", [](core::HistoryPage& p) { p.meta.returned = 21; }},
      {"returned negative", [](core::HistoryPage& p) { p.meta.returned = -1; }},
      {"next offset skips games", [](core::HistoryPage& p) { p.nextOffset += 1; }},
      {"limit reason", [](core::HistoryPage& p) { p.limitReason = "window"; }},
  };
  for (const Case& c : cases) {
    ScoutCursor cur;
    core::HistoryPage page = Page(0, Games(1, 20, kCutoff - hours(1), hours(1)), true);
    c.edit(page);
    cur.AbsorbPage(page, std::nullopt, kCutoff, kCutoff - days(30));
    EXPECT_TRUE(cur.done && cur.invalid) << c.name;
    EXPECT_EQ(cur.message, "当前记录范围受限") << c.name;
    // The range is checked before any game is taken in. A refused page therefore leaves no matches
    // behind and does not move the offset, although its 20 games are valid in themselves.
    EXPECT_TRUE(cur.matches.empty()) << c.name;
    EXPECT_EQ(cur.offset, 0) << c.name;
    core::ScoutReport r = cur.Report(std::nullopt, kCutoff, *clock);
    EXPECT_EQ(r.reason, "range_limited") << c.name;
    EXPECT_EQ(r.message, "当前记录范围受限") << c.name;
    EXPECT_EQ(r.state, "partial") << c.name;
  }
}

// Two outcomes are kept apart here: a page that brings nothing new ends the walk at once, while
// bad single games set `invalid` and let the walk go on, so that the later pages are still
// collected.
TEST(ScoutCursorTest, GamesAreAcceptedInOrderAndBadOnesMarkTheWalkInvalid) {
  auto clock = FakeClock::Create();
  const WallTime boundary = kCutoff - days(30);
  {
    // A page whose games were all seen already while it says it returned some.
    ScoutCursor cur;
    cur.AbsorbPage(Page(0, Games(1, 20, kCutoff - hours(1), hours(1)), true), std::nullopt, kCutoff,
                   boundary);
    ASSERT_FALSE(cur.done);
    // The offset of 20 is the expected one, so the range check passes; the repeated ids 1 to 20
    // are what gives the page away. Without this rule a source that repeats itself would keep the
    // walk going with no progress.
    cur.AbsorbPage(Page(20, Games(1, 20, kCutoff - hours(1), hours(1)), true), std::nullopt,
                   kCutoff, boundary);
    EXPECT_TRUE(cur.done && cur.invalid);
    EXPECT_EQ(cur.message, "当前记录范围受限");
    EXPECT_EQ(cur.matches.size(), 20u);
  }
  {
    // A game newer than the previous one on a later page still goes in, but the walk is
    // invalid and its report claims no coverage.
    ScoutCursor cur;
    cur.AbsorbPage(Page(0, Games(1, 20, kCutoff - hours(1), hours(1)), true), std::nullopt, kCutoff,
                   boundary);
    // The first page reaches 20 hours back, past the 12-hour mark. The flag has to be set here for
    // the later check to show that Report takes it back.
    ASSERT_TRUE(cur.twelve);
    std::vector<core::Match> next = Games(21, 20, kCutoff - hours(40), hours(1));
    // Index 3 would have been played 43 hours before the cut-off. Moved to 2 hours, it is newer
    // than the last game of the first page, at 20 hours, and breaks the order across the page
    // border. It lands at matches[23], since 20 games precede this page.
    next[3].playedAt = kCutoff - hours(2);
    cur.AbsorbPage(Page(20, next, true), std::nullopt, kCutoff, boundary);
    EXPECT_TRUE(cur.invalid);
    EXPECT_FALSE(cur.done);
    EXPECT_EQ(cur.matches.size(), 40u);
    EXPECT_EQ(cur.matches[23].playedAt, kCutoff - hours(2));
    // Report changes the cursor: for an invalid one it sets `done` and clears the coverage flags.
    // The checks below hold only after this call; just before it the walk was still open.
    core::ScoutReport r = cur.Report(std::nullopt, kCutoff, *clock);
    EXPECT_TRUE(cur.done);
    EXPECT_FALSE(cur.twelve || cur.month || cur.complete);
    EXPECT_EQ(r.reason, "range_limited");
    EXPECT_FALSE(r.complete12);
    // The misplaced game counts too. Only the claim of coverage is withdrawn, not the games that
    // were read.
    EXPECT_EQ(r.read, 40);
  }
  {
    // Games without play time, played after the cut-off, repeated or without id.
    ScoutCursor cur;
    // Of the six games, index 0 and index 5 stay untouched and are the two accepted. Index 1 loses
    // its play time, 2 lies after the cut-off, 3 repeats id 1 and 4 has no usable id.
    std::vector<core::Match> games = Games(1, 6, kCutoff - hours(1), hours(1));
    games[1].playedAt.reset();
    games[2].playedAt = kCutoff + seconds(1);
    games[3].gameId = games[0].gameId;
    games[4].gameId = 0;
    core::HistoryPage page = Page(0, games, true);
    cur.AbsorbPage(page, std::nullopt, kCutoff, boundary);
    EXPECT_TRUE(cur.invalid);
    EXPECT_FALSE(cur.done);
    ASSERT_EQ(cur.matches.size(), 2u);
    EXPECT_EQ(cur.seen.size(), 4u);  // the left-out games are still seen
    // The offset moves by the length of the page, 6, and not by the 2 games accepted; otherwise
    // the next read would ask for the same games again.
    EXPECT_EQ(cur.offset, 6);
  }
  {
    ScoutCursor cur;
    core::HistoryPage page = Page(0, Games(1, 20, kCutoff - hours(1), hours(1)), true);
    // The games themselves are all fine. A page that reports an excluded game is enough to make
    // the walk invalid, because its coverage then has a gap.
    page.meta.excluded = 1;
    cur.AbsorbPage(page, std::nullopt, kCutoff, boundary);
    EXPECT_TRUE(cur.invalid);
  }
}

// The walk is traced against a season that began 40 days before the cut-off, then its other ends
// are tried without a season, where a finished walk stays "partial".
TEST(ScoutCursorTest, CoverageFlagsAndTheEndOfTheWalk) {
  auto clock = FakeClock::Create();
  const core::ScoutSeason season{"S", kCutoff - days(40), kCutoff + days(100)};
  {
    ScoutCursor cur;
    // Twenty games a day apart reach back 19 days and 1 hour: past the 12-hour mark, short of the
    // 30-day one.
    cur.AbsorbPage(Page(0, Games(1, 20, kCutoff - hours(1), days(1)), true), season, kCutoff,
                   season.start);
    EXPECT_TRUE(cur.twelve);
    EXPECT_FALSE(cur.month);
    EXPECT_FALSE(cur.done);
    // Reporting on an open, valid cursor does not close it, so the same cursor can take in the
    // next page.
    EXPECT_EQ(cur.Report(season, kCutoff, *clock).state, "loading");
    // These games run from 20 days and 1 hour to 39 days and 1 hour back. That passes 30 days but
    // stops 23 hours short of the season start, hence month without complete.
    cur.AbsorbPage(Page(20, Games(21, 20, kCutoff - days(20) - hours(1), days(1)), true), season,
                   kCutoff, season.start);
    EXPECT_TRUE(cur.month);
    EXPECT_FALSE(cur.complete);
    cur.AbsorbPage(Page(40, Games(41, 2, kCutoff - days(40) - hours(1), days(1)), true), season,
                   kCutoff, season.start);
    EXPECT_TRUE(cur.complete);
    EXPECT_TRUE(cur.done);  // the boundary is reached although more games exist
    EXPECT_EQ(cur.pages, 3);
    core::ScoutReport r = cur.Report(season, kCutoff, *clock);
    EXPECT_EQ(r.state, "ready");
    EXPECT_EQ(r.pagesRead, 3);
    // Coverage ends at the last accepted game, 41 days and 1 hour back. Games of a page that lie
    // beyond the boundary are still taken in.
    EXPECT_EQ(r.coverageEndsAt, kCutoff - days(41) - hours(1));
  }
  struct End {
    const char* name;
    bool hasMore;
    int offset;
    bool done;
  };
  // The ceiling is compared with the next offset: 19980 + 20 = 20000 ends the walk, 19960 + 20 =
  // 19980 does not. Reaching it is a normal end and leaves the cursor valid.
  const End ends[] = {
      {"no more games", false, 0, true},
      {"next offset reaches 20,000", true, 19980, true},
      {"more games below the ceiling", true, 19960, false},
  };
  for (const End& e : ends) {
    ScoutCursor cur;
    // The cursor must already stand at the page's offset, or the page would be refused as out of
    // range and the ceiling would not be what is tested.
    cur.offset = e.offset;
    cur.AbsorbPage(Page(e.offset, Games(1, 20, kCutoff - hours(1), hours(1)), e.hasMore),
                   std::nullopt, kCutoff, kCutoff - days(30));
    EXPECT_EQ(cur.done, e.done) << e.name;
    EXPECT_FALSE(cur.invalid) << e.name;
    EXPECT_EQ(cur.Report(std::nullopt, kCutoff, *clock).state, e.done ? "partial" : "loading")
        << e.name;
  }
}

TEST(ScoutCursorTest, PageDeadlineFollowsTheRegionalHistoryLatency) {
  EXPECT_EQ(ScoutPageTimeout(nullptr), seconds(4));
  struct Case {
    int p95Ms;
    Duration want;
  };
  // Twice the p95, held between 4 and 8 seconds: 1500 ms doubles to 3 s and is raised to 4, 3000
  // ms gives 6 s, 5000 ms doubles to 10 s and is cut to 8. Zero stands for a collector without
  // records.
  const Case cases[] = {{0, seconds(4)},
                        {1500, seconds(4)},
                        {3000, seconds(6)},
                        {3500, seconds(7)},
                        {5000, seconds(8)}};
  for (const Case& c : cases) {
    diagnostics::Collector collector;
    if (c.p95Ms > 0) {
      // One record is enough to set the p95. The path matters, as the deadline is taken from the
      // figures of the regional history reads.
      collector.Record("/sgp-history", milliseconds(c.p95Ms), 200, false);
    }
    EXPECT_EQ(ScoutPageTimeout(&collector), c.want) << c.p95Ms;
  }
}

TEST(ScoutCursorTest, SamplesAreGradableGamesOfTheQueue) {
  struct Case {
    const char* name;
    std::function<void(core::Match&)> edit;
    bool sample;
  };
  // Each edit takes something away from a gradable game of queue 420. A result alone is enough,
  // and so are kills, deaths and assists together; with the result and the kills gone, the
  // remaining deaths and assists do not count.
  const Case cases[] = {
      {"full game", [](core::Match&) {}, true},
      {"other queue", [](core::Match& m) { m.queueId = 450; }, false},
      {"remake", [](core::Match& m) { m.earlyEnd = true, m.duration = 200; }, false},
      {"no play time", [](core::Match& m) { m.playedAt.reset(); }, false},
      {"only the result",
       [](core::Match& m) { m.kills.reset(), m.deaths.reset(), m.assists.reset(); }, true},
      {"nothing to grade", [](core::Match& m) { m.win.reset(), m.kills.reset(); }, false},
      {"kills, deaths and assists", [](core::Match& m) { m.win.reset(); }, true},
  };
  for (const Case& c : cases) {
    ScoutCursor cur;
    core::Match m = Game(1, kCutoff);
    c.edit(m);
    cur.matches.push_back(m);
    EXPECT_EQ(ScoutHasSample(cur, 420), c.sample) << c.name;
  }
  std::vector<ScoutCursor> cursors(2);
  cursors[0].matches.push_back(Game(1, kCutoff));
  EXPECT_FALSE(ScoutSamplesReady(cursors, 420));
  // A closed walk counts as ready even without a match. Otherwise a player with no games of the
  // queue would hold the whole group back for good.
  cursors[1].done = true;
  EXPECT_TRUE(ScoutSamplesReady(cursors, 420));
}

// ---- Rounds through the engine ----

// A connected lobby of queue 420 with the given players and one scouting task begun for them,
// the way roster scouting starts one.
struct Rig {
  // The clock starts at kCutoff, so the first task begun takes exactly that time as its cut-off
  // and the histories can be laid out relative to it.
  std::shared_ptr<FakeClock> clock = FakeClock::Create(kCutoff);
  std::shared_ptr<ScoutFake> src = std::make_shared<ScoutFake>();
  // Guards `published`, which the engine's callback fills on the publisher's thread. Tests must
  // hold it to look at the list.
  std::mutex mu;
  std::vector<core::Snapshot> published;
  // Declared after the clock, the source, the mutex and the list: members are destroyed in reverse
  // order, so whatever the callback touches outlives the engine.
  Engine engine{nullptr,
                [this](const core::Snapshot& s) {
                  std::lock_guard lk(mu);
                  published.push_back(s);
                },
                {.clock = clock, .controllers = {}}};
  EngineCore& c = engine.core();
  // Held by pointer because the atomic page counter makes ScoutTask impossible to copy or assign.
  // Each begin() puts a new one in place.
  std::unique_ptr<ScoutTask> task;
  Context ctx;
  std::vector<ScoutCursor> cursors;

  // The client version, the snapshot's connection id and the rows' connection id are all 1. They
  // have to agree, since task and rows are tied to a connection by this number.
  explicit Rig(const std::vector<std::string>& ids) {
    std::unique_lock lk(c.mu);
    c.client = src;
    c.clientVersion = 1;
    c.snapshot.connected = true;
    c.snapshot.connectionId = 1;
    c.snapshot.stage = "party";
    c.snapshot.phase = "Lobby";
    c.snapshot.queueId = 420;
    c.snapshot.participants = rows(ids, 1);
  }
  static std::vector<core::Participant> rows(const std::vector<std::string>& ids,
                                             uint64_t version) {
    std::vector<core::Participant> out;
    for (const std::string& id : ids) {
      core::Participant p = core::NewParticipant();
      p.puuid = p.key = id;
      p.identityState = "known";
      p.connectionId = version;
      out.push_back(p);
    }
    return out;
  }
  // May be called again after a change of connection: scope, task, context and cursors are all
  // rebuilt from the engine's present state. The engine's lock is held throughout, so the version,
  // cut-off and targets belong together.
  void begin() {
    {
      std::unique_lock lk(c.mu);
      const std::string scope = std::to_string(c.clientVersion) + ":party:0";
      c.scouting.ScopeFor(scope, c.scoutModeLocked(), c.snapshot.participants);
      ScoutPreparation::Picked picked = c.scouting.Targets(c.snapshot.participants, c.now());
      c.publishLocked();
      auto [taskCtx, token] = c.scouting.Begin(Context::Background(clock), c.now());
      ctx = taskCtx;
      task = std::make_unique<ScoutTask>();
      task->version = c.clientVersion;
      task->scope = scope;
      task->token = token;
      task->holder = src;
      task->src = src.get();
      task->cutoff = c.now();
      // The count goes on from the scope's figure instead of zero, so a further task of the same
      // scope shares one page budget with the earlier ones.
      task->pages = c.scouting.PageCount();
      cursors.clear();
      for (const core::Participant& p : picked.targets) cursors.push_back(c.resumeScoutCursor(p));
    }
  }
  // Runs fn on a thread of its own and lets every pause between pages run out.
  void drive(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    // The pauses wait on the fake clock, which moves only when a test advances it. Run on the
    // calling thread, fn would block at its first pause with nobody left to move the time.
    std::thread t([&] {
      fn();
      done = true;
    });
    while (!done) {
      // Time moves only when a timer is due within one pause, so a pending page deadline of 4
      // seconds or more does not make the clock jump. The short wait brings the loop back to check
      // `done` when no timer comes.
      if (clock->WaitForTimerBy(clock->Monotonic() + kScoutPace, milliseconds(2))) {
        clock->Advance(kScoutPace);
      }
    }
    t.join();
  }
  void round(const std::optional<core::ScoutSeason>& season, WallTime boundary) {
    drive([&] { c.scoutPageRound(ctx, *task, cursors, season, boundary); });
  }
  // Null both for a player who is not in the roster and for one without a report. The shared lock
  // suffices for reading the snapshot, and the returned pointer stays valid after it is released.
  std::shared_ptr<const core::ScoutReport> report(const std::string& id) {
    std::shared_lock lk(c.mu);
    for (const auto& p : c.snapshot.participants) {
      if (p.puuid == id) return p.scout;
    }
    return nullptr;
  }
  // Offsets in the order they were read, failed attempts included: a page that fails and is read
  // again appears twice.
  std::vector<int> offsetsRead(const std::string& id) {
    std::vector<int> out;
    for (const auto& [who, offset] : src->Reads()) {
      if (who == id) out.push_back(offset);
    }
    return out;
  }
};

// Player a has 50 games a day apart and needs three pages to pass the season start at 40 days.
// Player b has 30 games an hour apart and runs out on the second page.
TEST(ScoutRoundTest, ReportsGrowPageByPageUntilEveryWalkEnds) {
  Rig r({"a", "b"});
  r.src->SetHistory("a", 50, kCutoff - hours(1), days(1), 1000);
  r.src->SetHistory("b", 30, kCutoff - hours(1), hours(1), 2000);
  const core::ScoutSeason season{"S", kCutoff - days(40), kCutoff + days(100)};
  r.begin();
  ASSERT_EQ(r.cursors.size(), 2u);
  ASSERT_EQ(r.report("a")->state, "loading");

  r.round(season, season.start);
  auto a1 = r.report("a");
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->state, "loading");
  EXPECT_EQ(a1->read, 20);
  EXPECT_EQ(a1->pagesRead, 1);
  EXPECT_NE(a1->responseId, 0u);
  EXPECT_EQ(a1->fetchedAt, kCutoff);
  EXPECT_EQ(r.report("b")->read, 20);
  EXPECT_TRUE(r.report("b")->complete12);

  r.round(season, season.start);
  EXPECT_EQ(r.report("a")->read, 40);
  EXPECT_TRUE(r.report("a")->complete30);
  EXPECT_EQ(r.report("a")->state, "loading");
  auto b = r.report("b");
  EXPECT_EQ(b->read, 30);
  EXPECT_EQ(b->state, "partial");  // the whole history is shorter than 30 days
  EXPECT_TRUE(r.cursors[1].done);

  r.round(season, season.start);
  auto a = r.report("a");
  EXPECT_EQ(a->read, 50);
  EXPECT_EQ(a->state, "ready");
  EXPECT_TRUE(a->complete);
  EXPECT_EQ(a->pagesRead, 3);

  EXPECT_EQ(r.offsetsRead("a"), (std::vector<int>{0, 20, 40}));
  EXPECT_EQ(r.offsetsRead("b"), (std::vector<int>{0, 20}));
  // Three pages for a and two for b. The third round reads nothing for b, whose walk is done, and
  // the task's count and the scope's agree.
  EXPECT_EQ(r.task->pages.load(), 5);
  EXPECT_EQ(r.c.scouting.PageCount(), 5);
  // Each page was remembered for a later task of the same players.
  EXPECT_EQ(r.c.scouting.Resume(r.cursors[0].player, r.clock->Now()).offset, 50);
  // The finished reports reached a publication, which is delivered on the publisher's thread.
  auto scoutState = [](const core::Participant& p) { return p.scout ? p.scout->state : ""; };
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lk(r.mu);
    return !r.published.empty() && scoutState(r.published.back().participants[0]) == "ready" &&
           scoutState(r.published.back().participants[1]) == "partial";
  }));
}

// The new walk reads 20, 40 and then 60 games against an earlier report of 60. Until it has read
// as many, the old figures stay on show, marked as retained and still loading.
TEST(ScoutRoundTest, AFullerEarlierReportIsKeptUntilTheNewWalkCatchesUp) {
  Rig r({"a"});
  r.src->SetHistory("a", 100, kCutoff - hours(1), hours(1), 1);
  {
    auto earlier = std::make_shared<core::ScoutReport>();
    earlier->state = "ready";
    earlier->fetchedAt = kCutoff - std::chrono::minutes(10);
    earlier->read = 60;
    earlier->complete30 = true;
    std::unique_lock lk(r.c.mu);
    // Has to be in place before begin(), so that the new task finds it on the player's row when it
    // starts.
    r.c.snapshot.participants[0].scout = earlier;
  }
  r.begin();
  ASSERT_EQ(r.report("a")->state, "loading");
  r.round(std::nullopt, kCutoff - days(30));
  auto kept = r.report("a");
  EXPECT_EQ(kept->read, 60);
  EXPECT_TRUE(kept->retained);
  EXPECT_EQ(kept->message, "保留上次统计");
  EXPECT_EQ(kept->state, "loading");
  EXPECT_NE(kept->responseId, 0u);
  r.round(std::nullopt, kCutoff - days(30));
  EXPECT_TRUE(r.report("a")->retained);
  r.round(std::nullopt, kCutoff - days(30));
  auto caught = r.report("a");
  // An equal count is enough to replace the old report. The new walk reaches only 60 hours back
  // and lacks the 30-day coverage the old one claimed, so the number of games read decides here.
  EXPECT_EQ(caught->read, 60);
  EXPECT_FALSE(caught->retained);
  // The pauses of earlier rounds have already moved the clock on, so this is the task's cut-off
  // and not the time at which the report was saved.
  EXPECT_EQ(caught->fetchedAt, kCutoff);
}

TEST(ScoutRoundTest, TwoReadersAtATimeEachPausingAfterItsPage) {
  Rig r({"a", "b", "c"});
  for (const char* id : {"a", "b", "c"}) r.src->SetHistory(id, 100, kCutoff, hours(1), 1);
  r.begin();
  std::atomic<bool> done{false};
  const MonoTime t0 = r.clock->Monotonic();
  // drive() is not used here, because it would run the pauses out by itself; the test has to look
  // at the state between two of them.
  std::thread t([&] {
    r.c.scoutPageRound(r.ctx, *r.task, r.cursors, std::nullopt, kCutoff - days(30));
    done = true;
  });
  // Two timers due at the same moment mean that both readers have finished their page and are
  // pausing, so the count of reads below cannot change until the clock moves.
  ASSERT_TRUE(r.clock->WaitForTimerAt(t0 + milliseconds(150), 2));
  EXPECT_EQ(r.src->Reads().size(), 2u);  // the third waits for a free reader
  EXPECT_FALSE(done);
  // One freed reader takes c and then pauses until 300 ms; the round does not return before that
  // last pause has run out too.
  r.clock->Advance(milliseconds(150));
  ASSERT_TRUE(r.clock->WaitForTimerAt(t0 + milliseconds(300)));
  EXPECT_EQ(r.src->Reads().size(), 3u);
  EXPECT_FALSE(done);
  r.clock->Advance(milliseconds(150));
  t.join();
  EXPECT_LE(r.src->MaxInFlight(), 2u);
  EXPECT_EQ(r.offsetsRead("c"), (std::vector<int>{0}));
}

TEST(ScoutRoundTest, PlayersWithoutASampleOfTheQueueAreReadFirst) {
  Rig r({"a", "b", "c"});
  for (const char* id : {"a", "b", "c"}) r.src->SetHistory(id, 100, kCutoff, hours(1), 1);
  r.begin();
  // a and b already have a gradable game of queue 420; c has none.
  r.cursors[0].matches.push_back(Game(900001, kCutoff - days(60)));
  r.cursors[1].matches.push_back(Game(900002, kCutoff - days(60)));
  // c does have a match, but of queue 450. The order of the round thus depends on a sample of the
  // lobby's queue, not on whether any games were read.
  r.cursors[2].matches.push_back(Game(900003, kCutoff - days(60), 450));
  r.src->Hold();
  std::thread t([&] { r.round(std::nullopt, kCutoff - days(30)); });
  // With the reads held open, the two players picked first can be seen together. They form a set,
  // so the order between a and c is not tested; b must wait for a free reader.
  ASSERT_TRUE(r.src->WaitInFlight(2));
  EXPECT_EQ(r.src->InFlight(), (std::set<std::string>{"a", "c"}));
  r.src->Open();
  t.join();
  EXPECT_EQ(r.src->Reads().back().first, "b");
}

TEST(ScoutRoundTest, AFailedPageIsReadOnceMoreThenClosesTheWalk) {
  const WallTime retry = kCutoff + seconds(30);
  struct Case {
    const char* name;
    int failures;
    Error err;
    std::string reason;
    std::string message;
  };
  // The plain error carries text of its own, yet the report shows the reason "Unexpected" and the
  // general message for unavailable data. Only the rate-limit case carries a retry time on to the
  // report.
  const Case cases[] = {
      {"one failure", 1, apperrors::New(apperrors::kServiceBusy), "", ""},
      {"two failures with a retry time", 2,
       apperrors::WithRetryAt(apperrors::New(apperrors::kRateLimited), retry), "RateLimited",
       apperrors::Message(apperrors::kRateLimited)},
      {"two plain failures", 2, NewError("对局统计范围无效"), "Unexpected",
       apperrors::Message(apperrors::kDataUnavailable)},
  };
  for (const Case& c : cases) {
    Rig r({"a"});
    r.src->SetHistory("a", 100, kCutoff, hours(1), 1);
    r.src->FailNext("a", c.failures, c.err);
    r.begin();
    const MonoTime t0 = r.clock->Monotonic();
    r.round(std::nullopt, kCutoff - days(30));
    // The first failure saves nothing and pauses before the next round.
    EXPECT_EQ(r.clock->Monotonic(), t0 + kScoutPace) << c.name;
    EXPECT_EQ(r.report("a")->read, 0) << c.name;
    EXPECT_EQ(r.report("a")->state, "loading") << c.name;
    EXPECT_FALSE(r.cursors[0].done) << c.name;

    r.round(std::nullopt, kCutoff - days(30));
    // A failure leaves the offset where it was, so the second round asks for page 0 again instead
    // of skipping its games.
    EXPECT_EQ(r.offsetsRead("a"), (std::vector<int>{0, 0})) << c.name;
    auto rep = r.report("a");
    if (c.failures == 1) {
      EXPECT_EQ(rep->read, 20) << c.name;
      EXPECT_EQ(rep->state, "loading") << c.name;
      // A successful read clears the count. Failures must be consecutive to close a walk, so
      // single ones spread over many pages do not add up.
      EXPECT_EQ(r.cursors[0].pageFails, 0) << c.name;
      continue;
    }
    EXPECT_TRUE(r.cursors[0].done) << c.name;
    EXPECT_EQ(rep->state, "partial") << c.name;
    EXPECT_EQ(rep->reason, c.reason) << c.name;
    EXPECT_EQ(rep->message, c.message) << c.name;
    EXPECT_EQ(rep->retryAt.has_value(), c.reason == "RateLimited") << c.name;
    if (rep->retryAt) {
      EXPECT_EQ(*rep->retryAt, retry) << c.name;
    }
    EXPECT_EQ(rep->responseId, 0u) << c.name;  // a failed read's span was dropped
  }
}

TEST(ScoutRoundTest, APlayerWhoLeftTheRosterIsClosedSilently) {
  Rig r({"a", "b"});
  r.src->SetHistory("a", 100, kCutoff, hours(1), 1);
  r.src->SetHistory("b", 100, kCutoff, hours(1), 1000);
  r.begin();
  {
    std::unique_lock lk(r.c.mu);
    // b leaves after the cursors were built, so the task still holds a cursor for a player the
    // roster no longer has. It is closed without a read and without a cached report.
    r.c.snapshot.participants.pop_back();
  }
  r.round(std::nullopt, kCutoff - days(30));
  EXPECT_TRUE(r.cursors[1].done);
  EXPECT_TRUE(r.offsetsRead("b").empty());
  EXPECT_EQ(r.c.scouting.CachedReport("b"), nullptr);
  EXPECT_EQ(r.report("a")->read, 20);
}

TEST(ScoutRoundTest, TwoReadersRacingForTheLastPageOfTheScopeReadItOnce) {
  Rig r({"a", "b"});
  r.src->SetHistory("a", 100, kCutoff, hours(1), 1);
  r.src->SetHistory("b", 100, kCutoff, hours(1), 1000);
  r.begin();
  // One page below the limit of 500, with two cursors wanting it. Whichever reader claims it first
  // gets it, so the test counts the reads and does not name the player.
  r.task->pages = 499;
  r.round(std::nullopt, kCutoff - days(30));
  EXPECT_EQ(r.src->Reads().size(), 1u);
  EXPECT_EQ(r.task->pages.load(), 500);
  // The scope takes over the task's total, here 500, although only one page was really read.
  EXPECT_EQ(r.c.scouting.PageCount(), 500);
  // With the budget spent, a further round leaves the number of reads unchanged.
  r.round(std::nullopt, kCutoff - days(30));
  EXPECT_EQ(r.src->Reads().size(), 1u);
}

// The same two players appear before and after the change, so ids alone cannot tell old results
// from new ones; the connection version the task was begun with has to.
TEST(ScoutRoundTest, AConnectionChangeRefusesTheOldTaskAndItsReportsNeverReturn) {
  Rig r({"a", "b"});
  r.src->SetHistory("a", 100, kCutoff, hours(1), 1);
  r.src->SetHistory("b", 100, kCutoff, hours(1), 1000);
  r.begin();
  r.round(std::nullopt, kCutoff - days(30));
  ASSERT_EQ(r.report("a")->read, 20);
  ASSERT_EQ(r.c.scouting.RememberedWalks(), 2u);

  // The second page is in flight when the client changes.
  r.src->Hold();
  std::thread t([&] { r.round(std::nullopt, kCutoff - days(30)); });
  // Both second pages must be under way before the connection changes; otherwise the round could
  // be refused before reading, and late results would not be tested.
  ASSERT_TRUE(r.src->WaitInFlight(2));
  size_t publishedBefore;
  {
    std::unique_lock lk(r.c.mu);
    // Invalidation, new rows and publication happen under one hold of the engine's lock, so no
    // reader can save a result between them.
    r.c.invalidateConnectionLocked();
    r.c.snapshot.participants = Rig::rows({"a", "b"}, r.c.clientVersion);
    r.c.snapshot.connectionId = r.c.clientVersion;
    r.c.publishLocked();
    std::lock_guard plk(r.mu);
    publishedBefore = r.published.size();
  }
  r.src->Open();
  t.join();

  EXPECT_EQ(r.report("a"), nullptr);
  EXPECT_EQ(r.report("b"), nullptr);
  EXPECT_EQ(r.c.scouting.CachedReport("a"), nullptr);
  EXPECT_EQ(r.c.scouting.RememberedWalks(), 0u);
  // Late results of the old task are refused outright.
  EXPECT_FALSE(r.c.saveScout(*r.task, "a", r.cursors[0].Report(std::nullopt, kCutoff, *r.clock)));
  // This call returns nothing to check, so the refusal shows in the number of remembered walks,
  // which stays at zero.
  r.c.rememberScoutProgress(*r.task, r.cursors[0]);
  EXPECT_EQ(r.c.scouting.RememberedWalks(), 0u);
  EXPECT_EQ(r.c.scouting.Resume(r.cursors[0].player, r.clock->Now()).offset, 0);

  // A task of the new connection starts the walks from the top, with empty reports.
  r.begin();
  ASSERT_EQ(r.cursors.size(), 2u);
  EXPECT_EQ(r.cursors[0].offset, 0);
  EXPECT_EQ(r.report("a")->read, 0);
  r.round(std::nullopt, kCutoff - days(30));
  // The 20 is the old task's page that was in flight during the change. It was read but not kept,
  // so the new walk starts at 0 again.
  EXPECT_EQ(r.offsetsRead("a"), (std::vector<int>{0, 20, 0}));
  EXPECT_EQ(r.report("a")->read, 20);
  EXPECT_EQ(r.report("a")->pagesRead, 1);
  std::lock_guard lk(r.mu);
  for (size_t i = publishedBefore; i < r.published.size(); ++i) {
    for (const auto& p : r.published[i].participants) {
      // Only reports of the new task: never more than its one page.
      if (p.scout) {
        // The old walk had 20 games and a second page under way, so a late report of it would show
        // 40 and fail here.
        EXPECT_LE(p.scout->read, 20);
      }
    }
  }
}

TEST(ScoutRoundTest, MasteriesAreReadForEveryPlayerAndSaved) {
  Rig r({"a", "b"});
  r.src->SetHistory("a", 100, kCutoff, hours(1), 1);
  r.src->SetHistory("b", 100, kCutoff, hours(1), 1000);
  r.src->SetMasteries("a", {{77, 7, 12345}});
  r.begin();
  r.cursors[1].done = true;  // done cursors get their masteries too
  r.drive([&] { r.c.scoutMasteries(r.ctx, *r.task, r.cursors, std::nullopt); });
  EXPECT_EQ(r.src->MasteryReads(), 2);
  ASSERT_EQ(r.cursors[0].masteries.size(), 1u);
  EXPECT_TRUE(r.cursors[1].masteries.empty());
  auto a = r.report("a");
  ASSERT_TRUE(a);
  // No history page has been read yet, so this champion comes from the masteries alone; they reach
  // the report without waiting for a round.
  ASSERT_EQ(a->champions.size(), 1u);
  EXPECT_EQ(a->champions[0].championId, 77);
  ASSERT_TRUE(a->champions[0].mastery);
  EXPECT_EQ(a->champions[0].mastery->points, 12345);
  // b has no masteries, but a report is saved for this player as well.
  EXPECT_NE(r.report("b")->fetchedAt, WallTime{});
}

// A season read gives up its request slot when a user request wants it and starts over afterwards.
// Holding the source open makes the two overlap in a fixed order.
TEST(ScoutRoundTest, SeasonReadYieldsTheSlotToAUserRequestAndReadsAgain) {
  Rig r({"a"});
  const core::ScoutSeason season{"S", kCutoff - days(40), kCutoff + days(100)};
  r.src->SetSeason(std::optional<core::ScoutSeason>(season));
  r.begin();
  r.src->Hold();
  std::optional<core::ScoutSeason> got;
  std::thread t([&] { got = r.c.readScoutSeason(r.ctx, *r.src); });
  ASSERT_TRUE(r.src->WaitSeasonReads(1));
  // Succeeds while the first season read is still held at the source, which shows that the read
  // was broken off to free the slot.
  Result<Admission> user = r.c.scheduler.Acquire(Context::Background(r.clock), true);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(r.src->SeasonReads(), 1);
  // Opened before the slot is released, so that the repeated read can finish at once when its turn
  // comes.
  r.src->Open();
  user->release();
  t.join();
  EXPECT_EQ(r.src->SeasonReads(), 2);
  // Safe to read only after the join, since the other thread writes `got`.
  EXPECT_EQ(got, season);

  // A failed read gives no season and is not repeated.
  r.src->SetSeason(apperrors::New(apperrors::kClientUnavailable));
  // Called directly on the test's thread: nothing competes for the slot and the source is open.
  // The count goes from 2 to 3, one read for the failure.
  EXPECT_EQ(r.c.readScoutSeason(r.ctx, *r.src), std::nullopt);
  EXPECT_EQ(r.src->SeasonReads(), 3);
}

}  // namespace
}  // namespace mq::engine

namespace mq::engine {
namespace {

// True once the thread `tid` of this process sleeps in the kernel: here, that it waits for the
// engine's lock, the only place a page reader can sleep before it claims its page.
bool Sleeping(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The line has the form "123 (name) S ...". The name may itself contain spaces or parentheses,
  // so the search runs from the end, and the state letter stands two places after the last ")".
  const size_t close = stat.rfind(')');
  // An unreadable file gives an empty string and so false, which makes the caller ask again
  // instead of taking the thread for asleep.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Two readers both pass the budget's first look at page 499 and then race for the last page:
// exactly one of them reads it.
TEST(ScoutRoundTest, TwoReadersPastTheBudgetsFirstLookStillReadTheLastPageOnce) {
  Rig r({"a", "b"});
  for (const char* id : {"a", "b"}) r.src->SetHistory(id, 100, kCutoff, hours(1), 1);
  r.begin();
  ASSERT_EQ(r.cursors.size(), 2u);
  r.task->pages = kScoutPageLimit - 1;

  // Kernel thread ids, as /proc uses them; zero means that the thread has not started yet.
  std::atomic<pid_t> tids[2] = {0, 0};
  std::atomic<int> done{0};
  std::vector<std::thread> readers;
  {
    // Held, the engine's lock keeps both readers between their first look and their claim.
    std::unique_lock lk(r.c.mu);
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value, because the loop variable has moved on by the time the
      // thread runs.
      readers.emplace_back([&, i] {
        tids[i] = static_cast<pid_t>(::syscall(SYS_gettid));
        r.c.readScoutPage(r.ctx, *r.task, r.cursors[i], std::nullopt, kCutoff - days(30));
        ++done;
      });
    }
    // EXPECT and not ASSERT: an early return would destroy threads that are still joinable, which
    // ends the whole process.
    EXPECT_TRUE(Eventually(
        [&] { return tids[0] != 0 && tids[1] != 0 && Sleeping(tids[0]) && Sleeping(tids[1]); }));
  }
  while (done < 2) {
    if (r.clock->WaitForTimerBy(r.clock->Monotonic() + kScoutPace, milliseconds(2))) {
      r.clock->Advance(kScoutPace);
    }
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(r.src->Reads().size(), 1u);
  // The losing reader must not leave its claim in the count: the total ends at 500, not 501.
  EXPECT_EQ(r.task->pages.load(), kScoutPageLimit);
}

}  // namespace
}  // namespace mq::engine
