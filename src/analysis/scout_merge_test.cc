/*
 * Checks the merge at three depths: whole reports through MergeScoutReports, single queue entries
 * through scoutQueueImproved, and champion lists through mergeScoutHeroes. The first test builds
 * both reports with BuildScoutReport, so that their queues, coverage and champions fit together;
 * the others fill in only the fields that the decision under test needs. The tables of cases print
 * the row's name on failure, which tells which rule broke.
 */
#include "analysis/scout_merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "analysis/scouting.h"
#include "analysis/test_matches.h"

namespace mq::analysis {
namespace {

using core::ChampionMastery;
using core::Match;
using core::ScoutChampion;
using core::ScoutHeroQueue;
using core::ScoutQueue;
using core::ScoutReport;
using core::ScoutSeason;
using namespace std::chrono_literals;
using testing::kCutoff;
using testing::match;
using testing::queueOf;

constexpr std::chrono::hours kDay{24};
// Reaches 60 days either way of the cut-off, so the 40 daily games of the longest history all fall
// inside the season.
const ScoutSeason kSeason{"S1", kCutoff - 60 * kDay, kCutoff + 60 * kDay};

// `count` won solo games of champion 157, one a day, and `aram` ARAM games of champion 22.
std::vector<Match> history(int count, int aram) {
  std::vector<Match> out;
  for (int i = 0; i < count; ++i) {
    // Ids start at 1000 here and at 2000 for ARAM, so the two series cannot collide and lose games
    // as duplicates while `count` stays at 1000 or less.
    out.push_back(match({.id = 1000 + i, .age = i * kDay, .champion = 157, .win = true}));
  }
  for (int i = 0; i < aram; ++i) {
    out.push_back(
        match({.id = 2000 + i, .queue = 450, .age = i * 1h, .champion = 22, .win = i % 2 == 0}));
  }
  return out;
}

// A report without queues or champions, holding just what MergeScoutReports looks at before it
// merges. The defaults put both sides in the same season.
ScoutReport report(int read, bool complete30, std::string state,
                   std::optional<ScoutSeason> season = kSeason, WallTime at = kCutoff) {
  ScoutReport r;
  r.state = std::move(state);
  r.read = read;
  r.complete30 = complete30;
  r.season = std::move(season);
  r.fetchedAt = at;
  return r;
}

// The held report read 40 solo games and covers 30 days; the new one, still loading, read
// 10 matches: 7 solo games and 3 ARAM games the held one lacks. Each queue keeps the held
// entry unless the new one carries more evidence: solo has fewer scored games (7 < 30 in
// the window), and for the queues without games the new entry lost its 30-day coverage.
// ARAM gains 3 scored games, so its entry and the ARAM champion entries come from the new
// report: champion 22 is new and is appended whole; champion 157 only takes the new mastery.
// Everything else (fetch time, flags, read, reason, pages) stays the held report's.
TEST(ScoutMergeTest, RetainsTheLargerReportAndTakesImprovedQueues) {
  // The held report's cut-off lies an hour before the new one's. The game of age 0 is therefore
  // past it and is dropped, while the one 30 days old is 30 days less an hour old and still
  // counts: ages 1 to 30 give the 30 games in the month, although `read` is 40.
  const ScoutReport held = [] {
    ScoutReport r = BuildScoutReport(history(40, 0), {{157, 7, 100000}}, kSeason, kCutoff - 1h,
                                     true, true, true);
    r.state = "partial";
    r.responseId = 11;
    r.reason = "range_limited";
    r.pagesRead = 4;
    return r;
  }();
  // A copy to compare with later: the merge gets a pointer to the held report and must leave it
  // untouched.
  const ScoutReport heldCopy = held;
  ScoutReport next =
      BuildScoutReport(history(7, 3), {{157, 7, 120000}}, kSeason, kCutoff, false, true, false);
  next.state = "loading";
  next.responseId = 22;
  next.pagesRead = 1;

  const ScoutReport got = MergeScoutReports(&held, next);
  EXPECT_EQ(held, heldCopy);

  // Starts from the held report, so that a field the merge changes without being listed here makes
  // the comparison fail.
  ScoutReport want = held;
  want.responseId = 22;
  want.state = "loading";
  want.retained = true;
  want.message = "保留上次统计";
  for (ScoutQueue& q : want.queues) {
    if (q.queueId == 450) q = queueOf(next, 450);
  }
  ASSERT_EQ(want.champions.size(), 1u);
  want.champions[0].mastery = ChampionMastery{157, 7, 120000};
  // Champions are sorted by id, so 22 comes before 157 in the new report; in the merged one it is
  // appended and comes last.
  ASSERT_EQ(next.champions.size(), 2u);
  ASSERT_EQ(next.champions[0].championId, 22);
  want.champions.push_back(next.champions[0]);
  EXPECT_EQ(got, want);
  EXPECT_EQ(queueOf(got, 420).month.games, 30);
  EXPECT_EQ(queueOf(got, 450).analysis->scoredGames, 3);
}

TEST(ScoutMergeTest, WhenTheNewReportWins) {
  struct Case {
    const char* name;
    ScoutReport previous;
    ScoutReport next;
    bool retained;
  };
  // The read counts decide first: 10 against 40 goes on to the season check only because the held
  // report covers 30 days and the new state is not ready. In the rows where the new report has no
  // season, its fetch time decides: at the held season's end, or a second before its start, it
  // counts as another season and the new report replaces the held one.
  const Case cases[] = {
      {"a finished read", report(40, true, "partial"), report(10, true, "ready"), false},
      {"as many matches", report(40, true, "partial"), report(40, false, "loading"), false},
      {"held report not complete for 30 days", report(40, false, "partial"),
       report(10, false, "loading"), false},
      {"held report not complete for 30 days, nothing read", report(40, false, "partial"),
       report(0, false, "partial"), true},
      {"nothing read yet", report(40, true, "partial"), report(0, false, "partial"), true},
      {"fewer matches", report(40, true, "partial"), report(10, false, "loading"), true},
      {"neither has a season", report(40, true, "partial", std::nullopt),
       report(10, false, "loading", std::nullopt), true},
      {"seasons start together",
       report(40, true, "partial", ScoutSeason{"a", kSeason.start, kCutoff}),
       report(10, false, "loading", ScoutSeason{"b", kSeason.start, kCutoff + 9 * kDay}), true},
      {"seasons start apart", report(40, true, "partial"),
       report(10, false, "loading", ScoutSeason{"S1", kSeason.start + 1s, kSeason.end}), false},
      {"new report without a season, fetched in the held season", report(40, true, "partial"),
       report(10, false, "loading", std::nullopt), true},
      {"new report without a season, fetched at the held season's end", report(40, true, "partial"),
       report(10, false, "loading", std::nullopt, kSeason.end), false},
      {"new report without a season, fetched before the held season", report(40, true, "partial"),
       report(10, false, "loading", std::nullopt, kSeason.start - 1s), false},
      {"a season where the held report had none", report(40, true, "partial", std::nullopt),
       report(10, false, "loading"), false},
  };
  for (const Case& c : cases) {
    const ScoutReport got = MergeScoutReports(&c.previous, c.next);
    EXPECT_EQ(got.retained, c.retained) << c.name;
    EXPECT_EQ(got.state, c.next.state) << c.name;
    if (c.retained) {
      EXPECT_EQ(got.read, c.previous.read) << c.name;
      EXPECT_EQ(got.message, "保留上次统计") << c.name;
    } else {
      EXPECT_EQ(got, c.next) << c.name;
    }
  }
  const ScoutReport alone = report(3, false, "loading");
  EXPECT_EQ(MergeScoutReports(nullptr, alone), alone);
}

// The pairs are scored and compared games, then placement and top-half games. Outcome and KDA
// counts are left alone, so in the final comparison `games` decides unless a test sets them.
ScoutQueue entry(std::optional<std::pair<int, int>> analysis, int games,
                 std::optional<bool> complete30 = std::nullopt,
                 std::optional<std::pair<int, int>> arena = std::nullopt) {
  ScoutQueue q;
  q.queueId = 420;
  if (analysis) {
    q.analysis.emplace();
    q.analysis->scoredGames = analysis->first;
    q.analysis->comparedGames = analysis->second;
  }
  q.month.games = games;
  if (complete30) q.coverage = core::ScoutCoverage{kCutoff, false, false, *complete30};
  if (arena) {
    q.month.arena.emplace();
    q.month.arena->placementGames = arena->first;
    q.month.arena->topHalfGames = arena->second;
  }
  return q;
}

TEST(ScoutMergeTest, QueueImproved) {
  struct Case {
    const char* name;
    ScoutQueue previous;
    ScoutQueue next;
    bool improved;
  };
  // Both have the 5 games of the entry they are compared with, so the one raised counter alone can
  // make the result true.
  ScoutQueue moreOutcomes = entry({{2, 0}}, 5);
  moreOutcomes.month.outcomeGames = 1;
  ScoutQueue moreKda = entry({{2, 0}}, 5);
  moreKda.month.kdaGames = 1;
  // Rows that drop from 9 games to 3 and still expect true show that a gain in analysis, arena or
  // coverage outweighs the totals. With coverage on one side only, the coverage check is skipped
  // and 9 games against 3 decide.
  const Case cases[] = {
      {"first scored game", entry(std::nullopt, 5), entry({{1, 0}}, 1), true},
      {"an analysis without a scored game", entry(std::nullopt, 5), entry({{0, 0}}, 5), false},
      {"one more scored game", entry({{2, 1}}, 9), entry({{3, 0}}, 3), true},
      {"one more compared game", entry({{3, 1}}, 9), entry({{3, 2}}, 3), true},
      {"fewer scored games", entry({{3, 1}}, 9), entry({{2, 1}}, 3), false},
      {"more placement games", entry({{3, 1}}, 9), entry({{3, 1}}, 3, std::nullopt, {{1, 0}}),
       true},
      {"more top-half games", entry({{3, 1}}, 9, std::nullopt, {{4, 2}}),
       entry({{3, 1}}, 3, std::nullopt, {{4, 3}}), true},
      {"no more placements", entry({{3, 1}}, 9, std::nullopt, {{4, 2}}),
       entry({{3, 1}}, 3, std::nullopt, {{4, 2}}), false},
      {"coverage lost despite more games", entry({{3, 1}}, 3, true), entry({{3, 1}}, 9, false),
       false},
      {"coverage lost, but more scored games", entry({{3, 1}}, 3, true), entry({{4, 1}}, 9, false),
       true},
      {"coverage lost, but more placements", entry({{3, 1}}, 3, true),
       entry({{3, 1}}, 9, false, {{1, 1}}), true},
      {"coverage gained with fewer games", entry({{3, 1}}, 9, false), entry({{3, 1}}, 3, true),
       true},
      {"coverage on one side only", entry({{3, 1}}, 3, true), entry({{3, 1}}, 9), true},
      {"same coverage, more games", entry({{3, 1}}, 3, true), entry({{3, 1}}, 9, true), true},
      {"more outcome games", entry({{2, 0}}, 5), moreOutcomes, true},
      {"more KDA games", entry({{2, 0}}, 5), moreKda, true},
      {"nothing more", entry({{2, 0}}, 5), entry({{2, 0}}, 5), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scoutQueueImproved(c.previous, c.next), c.improved) << c.name;
  }
}

TEST(ScoutMergeTest, MergeHeroes) {
  core::Stats one;
  one.games = 1;
  core::Stats two;
  two.games = 2;
  ScoutReport merged;
  // The 4 and 7 differ from the 9 in the new list: the merge takes over mastery and queue entries
  // and leaves the rest of a held champion as it is.
  merged.champions = {
      {1, 4, ChampionMastery{1, 5, 10}, {{420, one, {}}, {450, one, {}}}},
      {2, 7, ChampionMastery{2, 5, 10}, {{440, one, {}}}},
  };
  // Listed in another order than the held champions, since matching goes by id. Each has an entry
  // for a queue other than 450: for champions 1 and 2 it must be left out, for the unknown
  // champion 3 it comes along.
  const std::vector<ScoutChampion> fresh = {
      {3, 1, std::nullopt, {{420, two, {}}, {450, two, {}}}},
      {2, 9, std::nullopt, {{420, two, {}}, {450, two, {}}}},
      {1, 9, ChampionMastery{1, 6, 20}, {{440, two, {}}, {450, two, {}}}},
  };
  mergeScoutHeroes(merged, fresh, 450);
  EXPECT_EQ(merged.champions,
            (std::vector<ScoutChampion>{
                {1, 4, ChampionMastery{1, 6, 20}, {{420, one, {}}, {450, two, {}}}},
                {2, 7, ChampionMastery{2, 5, 10}, {{440, one, {}}, {450, two, {}}}},
                {3, 1, std::nullopt, {{420, two, {}}, {450, two, {}}}},
            }));
}

}  // namespace
}  // namespace mq::analysis
