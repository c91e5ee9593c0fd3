/*
 * Checks the remake rule, the aggregate over mixed lists of games, and both outcomes of
 * ApplyHistory. match() builds games from a few named facts, so each case states only what decides
 * it. The ApplyHistory test is one sequence: the row filled by the replacing call is the row the
 * keeping call works on, and two further rows show when a service state still replaces.
 */
#include "core/match_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace mq::core {
namespace {

const WallTime kNow{std::chrono::seconds(1767225600)};

// The defaults describe a 30-minute game in queue 420 with every other fact unknown. Designated
// initializers must follow the order of declaration, so moving a field breaks the cases that name
// it.
struct GameFacts {
  int queue = 420;
  std::optional<bool> win{};
  std::optional<int> kills{};
  std::optional<int> deaths{};
  std::optional<int> assists{};
  std::optional<bool> earlyEnd{};
  std::optional<int> duration = 1800;
};

Match match(const GameFacts& s) {
  Match m;
  m.queueId = s.queue;
  m.win = s.win;
  m.kills = s.kills;
  m.deaths = s.deaths;
  m.assists = s.assists;
  m.earlyEnd = s.earlyEnd;
  m.duration = s.duration;
  return m;
}

TEST(MatchStatsTest, IsRemake) {
  struct Case {
    const char* name;
    GameFacts facts;
    bool remake;
  };
  // The pairs at 300 and 301 seconds fix the upper bound as inclusive. Unknown duration and
  // unknown early end both mean "not a remake".
  const Case cases[] = {
      {"early surrender at 300 s", {.earlyEnd = true, .duration = 300}, true},
      {"early surrender at 0 s", {.earlyEnd = true, .duration = 0}, true},
      {"early surrender at 301 s", {.earlyEnd = true, .duration = 301}, false},
      {"early surrender without a duration", {.earlyEnd = true, .duration = std::nullopt}, false},
      {"no early surrender", {.earlyEnd = false, .duration = 120}, false},
      {"early end unknown", {.duration = 120}, false},
      {"an Arena game", {.queue = 1700, .earlyEnd = true, .duration = 120}, false},
      {"a queue the catalog does not list",
       {.queue = 700, .earlyEnd = true, .duration = 120},
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRemake(match(c.facts)), c.remake) << c.name;
}

TEST(MatchStatsTest, CalculateStats) {
  Stats none = CalculateStats({});
  EXPECT_EQ(none, Stats{});

  // A loss with 5 deaths: if a remake leaked into the sums, both the win rate and the KDA would
  // show it.
  const GameFacts remake{
      .win = false, .kills = 0, .deaths = 5, .assists = 0, .earlyEnd = true, .duration = 200};
  Stats onlyRemakes = CalculateStats({match(remake), match(remake), match(remake)});
  EXPECT_EQ(onlyRemakes.games, 3);
  EXPECT_EQ(onlyRemakes.remakes, 3);
  EXPECT_EQ(onlyRemakes.outcomeGames, 0);
  EXPECT_EQ(onlyRemakes.kdaGames, 0);
  EXPECT_FALSE(onlyRemakes.winRate);
  EXPECT_FALSE(onlyRemakes.kda);
  EXPECT_FALSE(onlyRemakes.arena);

  // No deaths, so (10 + 5) is divided by 1.
  Stats perfect = CalculateStats({match({.win = true, .kills = 10, .deaths = 0, .assists = 5})});
  EXPECT_DOUBLE_EQ(*perfect.kda, 15.0);

  Stats s = CalculateStats({
      match({.win = true, .kills = 4, .deaths = 2, .assists = 6}),
      match({.win = true, .kills = 2, .deaths = 4, .assists = 2}),
      match({.win = false, .kills = 1, .deaths = 3, .assists = 1}),
      match({.queue = 700, .win = true, .kills = 3}),  // not listed: counts for the result
      match({.queue = 1700,
             .win = true,
             .kills = 5,
             .deaths = 1,
             .assists = 2,
             .earlyEnd = true,
             .duration = 120}),  // Arena: KDA only
      match(remake),
  });
  EXPECT_EQ(s.games, 6);
  EXPECT_EQ(s.remakes, 1);
  // The three ordinary games and the one in queue 700; the Arena game and the remake are out,
  // which leaves 3 wins of 4.
  EXPECT_EQ(s.outcomeGames, 4);
  EXPECT_EQ(s.wins, 3);
  EXPECT_EQ(s.losses, 1);
  EXPECT_DOUBLE_EQ(*s.winRate, 75.0);
  // The same three ordinary games plus the Arena game. The queue 700 game has kills but no deaths
  // or assists, so its 3 kills are not summed either.
  EXPECT_EQ(s.kdaGames, 4);
  // (4+2+1+5 kills + 6+2+1+2 assists) / (2+4+3+1 deaths) = 23 / 10
  EXPECT_DOUBLE_EQ(*s.kda, 2.3);
  ASSERT_TRUE(s.arena);  // the Arena game has no placement
  EXPECT_EQ(s.arena->placementGames, 0);
}

TEST(MatchStatsTest, ApplyHistoryReplacesOrKeeps) {
  HistoryResult fresh;
  fresh.matches = {match({.win = true, .kills = 1, .deaths = 1, .assists = 1})};
  fresh.meta.returned = 1;
  fresh.meta.parsed = 1;
  fresh.meta.scope = "scope";
  fresh.meta.checkedAt = WallTime(std::chrono::seconds(5));  // ignored

  // Replace: everything comes from the result; fetchedAt defaults to now.
  Participant p;
  // The row starts with the opposite of what is expected, so that each reset is visible.
  p.cached = true;
  p.stale = true;
  p.error = "old";
  ApplyHistory(p, fresh, kNow);
  EXPECT_EQ(p.history, fresh.matches);
  EXPECT_EQ(p.historyMeta.returned, 1);
  EXPECT_EQ(p.historyMeta.scope, "scope");
  EXPECT_EQ(p.historyMeta.checkedAt, kNow);
  EXPECT_EQ(p.historyMeta.fetchedAt, kNow);
  EXPECT_FALSE(p.cached);
  EXPECT_FALSE(p.stale);
  EXPECT_EQ(p.stats.games, 1);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.historyState, "ready");

  // Keep: a regional-service state over a fetched, non-empty history touches only the notes.
  HistoryResult degraded;
  degraded.meta.service = HistoryServiceState{"RateLimited", std::nullopt};
  // Differs from kNow on purpose: copying the result's meta as a whole would move the row's fetch
  // time.
  degraded.meta.fetchedAt = WallTime(std::chrono::seconds(7));
  const WallTime later = kNow + std::chrono::minutes(1);
  // An old error and a loading state are set first, because the keeping path must clear the one
  // and end the other.
  p.error = "transient";
  p.historyState = "loading";
  ApplyHistory(p, degraded, later);
  EXPECT_EQ(p.history, fresh.matches);
  EXPECT_EQ(p.stats.games, 1);
  EXPECT_EQ(p.historyMeta.fetchedAt, kNow);
  EXPECT_EQ(p.historyMeta.returned, 1);
  EXPECT_EQ(p.historyMeta.service, degraded.meta.service);
  EXPECT_EQ(p.historyMeta.checkedAt, later);
  EXPECT_TRUE(p.cached);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.historyState, "ready");

  // The same state over a row without a history replaces it, and says "empty".
  Participant blank;
  ApplyHistory(blank, degraded, later);
  EXPECT_TRUE(blank.history.empty());
  EXPECT_EQ(blank.historyMeta.service, degraded.meta.service);
  // The result brings its own fetch time, so the fall-back to the current time does not apply.
  EXPECT_EQ(blank.historyMeta.fetchedAt, WallTime(std::chrono::seconds(7)));
  EXPECT_FALSE(blank.cached);
  EXPECT_EQ(blank.historyState, "empty");

  // A row with matches but no fetch time is replaced too.
  Participant unfetched;
  // The matches alone do not protect the row: with fetchedAt absent the keep condition fails, and
  // the empty result takes over.
  unfetched.history = fresh.matches;
  ApplyHistory(unfetched, degraded, later);
  EXPECT_TRUE(unfetched.history.empty());
  EXPECT_EQ(unfetched.historyState, "empty");
}

}  // namespace
}  // namespace mq::core
