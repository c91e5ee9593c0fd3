/*
 * Drives BuildScoutReport with small match lists and checks the champion and queue entries it
 * returns. A hand-worked history covers the figures, a table of cases covers the edges of the
 * season and the windows, and shorter tests cover empty input, masteries without games and
 * positions. Ages count back from kCutoff, which is also the cut-off passed in, so an age is a
 * game's distance from the window's end and a negative one lies after it.
 */
#include "analysis/scouting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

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
using core::Stats;
using namespace std::chrono_literals;
using testing::Game;
using testing::kCutoff;
using testing::match;
using testing::matches;
using testing::queueOf;

constexpr std::chrono::hours kDay{24};

// Starts 15 days back, inside the 30-day window, so that a game 20 days old is recent but not
// seasonal. That keeps the two selections apart in the expectations.
const ScoutSeason kSeason{"S1", kCutoff - 15 * kDay, kCutoff + 100 * kDay};

std::vector<int> championIds(const ScoutReport& r) {
  std::vector<int> out;
  for (const ScoutChampion& c : r.champions) out.push_back(c.championId);
  return out;
}

std::vector<int> queueIds(const std::vector<ScoutHeroQueue>& queues) {
  std::vector<int> out;
  for (const ScoutHeroQueue& q : queues) out.push_back(q.queueId);
  return out;
}

// The pointer leads into `r`, so the report must outlive it; null when the champion is not listed.
const ScoutChampion* championOf(const ScoutReport& r, int id) {
  for (const ScoutChampion& c : r.champions) {
    if (c.championId == id) return &c;
  }
  return nullptr;
}

// Wins and losses must not include remakes: outcome games are their sum, and the win rate is taken
// over that sum. With 1 win and 1 loss among 3 games, one of them a remake, the rate is 50.
Stats stats(int games, int remakes, int wins, int losses, int kdaGames, std::optional<double> kda) {
  Stats s;
  s.games = games;
  s.remakes = remakes;
  s.wins = wins;
  s.losses = losses;
  s.outcomeGames = wins + losses;
  s.kdaGames = kdaGames;
  if (s.outcomeGames > 0) s.winRate = wins * 100.0 / s.outcomeGames;
  s.kda = kda;
  return s;
}

// Cut-off 2026-01-01, season from 15 days before it; flags: season and 12 hours complete,
// 30 days not.
//   A id 1, 420, champion 157, 1 h old, won 5/2/3, MIDDLE          usable, season, 12 h, 30 d
//   B id 2, 420, champion 157, 20 days old, lost 2/4/6, MIDDLE     usable, 30 d (before season)
//   C id 3, 400, champion 64, 13 h old, won 10/0/5, JUNGLE        usable, season, 30 d
//   D id 1 again                                                   dropped
//   E id 4, 450, a second after the cut-off                        dropped
//   F id 5, queue 700 (not listed), champion 99, 2 days old        usable, season, 30 d
//   G id 6, 420, champion 1, 40 days old                           usable, nothing else
//   H id 7, 420, champion 157, 2 h old, a remake                   usable, season, 12 h, 30 d
// Masteries: 157 (7, 100000); 266 (5, 20000) replaced by 266 (6, 30000); champion 0 and a
// negative level are not indexed.
//
// Champions 64, 99, 157, 266 (1 is neither recent nor seasonal):
//   64:  games 1; queues 420 and 440 zero (ranked: season only), 400 from C: 1 game won,
//        kda 15, average [10, 0, 5]
//   99:  games 1 (F is seasonal); 420 and 440 zero; queue 700 has no entry
//   157: games 2 (A, H); 420 from A and H: 2 games, 1 remake, 1 win, kda (5+3)/2 = 4,
//        average [5, 2, 3]; 440 zero
//   266: games 0 (season covered), mastery (6, 30000); 420 and 440 zero
// Queue 420: season = twelve = {A, H}; month {A, B, H}: 3 games, 1 remake, 1-1, kda
//   (5+3+2+6)/(2+4) = 8/3; positions MIDDLE 2. Analysis over A (x = 2^(-1/168) = 0.99588,
//   basic 0.4*(10*4/6.5) + 6 = 8.46154) and B (x = 2^(-480/168) = 0.13801, basic
//   0.4*(10*2/4.5) = 1.77778): W = 1.13389, Q = 1.01083, n = 1.27194, a = 0.17491,
//   T/W = 7.64803, score 5*0.82509 + 0.17491*7.64803 = 5.46317 → 5.5, "B", basic,
//   provisional; kda (6.15385*0.99588 + 4.44444*0.13801)/W = 5.95 → 5.9 (2),
//   outcome 10*0.99588/W = 8.78 → 8.8 (2).
// Queue 400: season {C}, twelve none (13 h), month {C}; positions JUNGLE 1; one game of
//   0.4*(10*15/17.5) + 6 = 9.42857: 5*6/7 + 9.42857/7 = 5.63 → 5.6.
TEST(ScoutingTest, HandWorkedReport) {
  // Game 1 comes twice with opposite results, so counting the second copy would show as a loss for
  // champion 157.
  const std::vector<Match> list = matches({
      {.id = 1,
       .age = 1h,
       .map = 11,
       .champion = 157,
       .win = true,
       .kills = 5,
       .deaths = 2,
       .assists = 3,
       .position = "MIDDLE"},
      {.id = 2,
       .age = 20 * kDay,
       .map = 11,
       .champion = 157,
       .win = false,
       .kills = 2,
       .deaths = 4,
       .assists = 6,
       .position = "MIDDLE"},
      {.id = 3,
       .queue = 400,
       .age = 13h,
       .champion = 64,
       .win = true,
       .kills = 10,
       .deaths = 0,
       .assists = 5,
       .position = "JUNGLE"},
      {.id = 1, .age = 1h, .champion = 157, .win = false},
      {.id = 4, .queue = 450, .age = -1s, .champion = 22, .win = true},
      {.id = 5, .queue = 700, .age = 2 * kDay, .champion = 99, .win = true},
      {.id = 6, .age = 40 * kDay, .champion = 1, .win = true},
      {.id = 7,
       .age = 2h,
       .champion = 157,
       .win = false,
       .kills = 0,
       .deaths = 1,
       .assists = 0,
       .remake = true,
       .position = "MIDDLE"},
  });
  const std::vector<ChampionMastery> masteries = {
      {157, 7, 100000}, {266, 5, 20000}, {0, 3, 10}, {266, 6, 30000}, {12, -1, 5}};
  // Only the 30-day flag is false, so swapping it with another shows in the report's flags and in
  // each queue's coverage.
  const ScoutReport r = BuildScoutReport(list, masteries, kSeason, kCutoff, true, true, false);

  EXPECT_EQ(r.modelVersion, 3);
  EXPECT_EQ(r.state, "ready");
  EXPECT_EQ(r.fetchedAt, kCutoff);
  EXPECT_EQ(r.season, kSeason);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.complete12);
  EXPECT_FALSE(r.complete30);
  // Counts the whole list, dropped games included, not only the ones that entered the report.
  EXPECT_EQ(r.read, 8);
  EXPECT_EQ(r.responseId, 0u);
  EXPECT_TRUE(r.message.empty());

  ASSERT_EQ(championIds(r), (std::vector<int>{64, 99, 157, 266}));
  const Stats zero;
  const ScoutChampion& c64 = r.champions[0];
  EXPECT_EQ(c64.games, 1);
  EXPECT_FALSE(c64.mastery);
  // Ranked rows stand first in the catalog, so the two zero entries precede the one for queue 400.
  EXPECT_EQ(c64.queues, (std::vector<ScoutHeroQueue>{
                            {420, zero, {}},
                            {440, zero, {}},
                            {400, stats(1, 0, 1, 0, 1, 15), {10, 0, 5}},
                        }));
  const ScoutChampion& c99 = r.champions[1];
  EXPECT_EQ(c99.games, 1);
  EXPECT_EQ(queueIds(c99.queues), (std::vector<int>{420, 440}));
  const ScoutChampion& c157 = r.champions[2];
  EXPECT_EQ(c157.games, 2);
  EXPECT_EQ(c157.mastery, (ChampionMastery{157, 7, 100000}));
  EXPECT_EQ(c157.queues, (std::vector<ScoutHeroQueue>{
                             {420, stats(2, 1, 1, 0, 1, 4), {5, 2, 3}},
                             {440, zero, {}},
                         }));
  const ScoutChampion& c266 = r.champions[3];
  EXPECT_EQ(c266.games, 0);
  EXPECT_EQ(c266.mastery, (ChampionMastery{266, 6, 30000}));
  EXPECT_EQ(queueIds(c266.queues), (std::vector<int>{420, 440}));

  std::vector<int> order;
  for (const ScoutQueue& q : r.queues) order.push_back(q.queueId);
  // The order is that of the queue catalog; `r.queues[0]` below relies on 420 being first.
  EXPECT_EQ(order,
            (std::vector<int>{420, 440, 450, 2400, 400, 430, 490, 900, 1900, 1300, 1700, 1710}));
  for (const ScoutQueue& q : r.queues) {
    EXPECT_EQ(q.coverage, (core::ScoutCoverage{kCutoff, true, true, false})) << q.queueId;
    ASSERT_TRUE(q.analysis) << q.queueId;
  }

  const ScoutQueue& solo = r.queues[0];
  EXPECT_EQ(solo.season, stats(2, 1, 1, 0, 1, 4));
  EXPECT_EQ(solo.twelve, stats(2, 1, 1, 0, 1, 4));
  // Three games, but only two with a counted kda. Writing 16.0 keeps the division from being cut
  // to the whole number 2.
  EXPECT_EQ(solo.month, stats(3, 1, 1, 1, 2, 16.0 / 6));
  EXPECT_EQ(solo.positions, (std::vector<core::ScoutPosition>{{"MIDDLE", 2}}));
  EXPECT_EQ(solo.analysis->games, 3);
  EXPECT_EQ(solo.analysis->scoredGames, 2);
  EXPECT_EQ(solo.analysis->score, 5.5);
  EXPECT_EQ(solo.analysis->grade, "B");
  EXPECT_EQ(solo.analysis->basis, "basic");
  EXPECT_TRUE(solo.analysis->provisional);
  EXPECT_EQ(solo.analysis->metrics,
            (std::vector<core::PerformanceMetric>{{"kda", 5.9, 2}, {"outcome", 8.8, 2}}));

  const ScoutQueue& draft = queueOf(r, 400);
  EXPECT_EQ(draft.season, stats(1, 0, 1, 0, 1, 15));
  EXPECT_EQ(draft.twelve, zero);
  EXPECT_EQ(draft.month, stats(1, 0, 1, 0, 1, 15));
  EXPECT_EQ(draft.positions, (std::vector<core::ScoutPosition>{{"JUNGLE", 1}}));
  EXPECT_EQ(draft.analysis->score, 5.6);

  const ScoutQueue& aram = queueOf(r, 450);
  // The one ARAM game lies a second after the cut-off, so the queue has an analysis but nothing to
  // score.
  EXPECT_EQ(aram.month, zero);
  EXPECT_TRUE(aram.positions.empty());
  EXPECT_EQ(aram.analysis->state, "insufficient");
}

// With nothing read the report still has its full frame: every catalog queue appears with zero
// figures and an analysis that says it lacks data. The two window flags are those passed in,
// because no game contradicts them.
TEST(ScoutingTest, EmptyHistory) {
  const ScoutReport r = BuildScoutReport({}, {}, std::nullopt, kCutoff, true, true, true);
  EXPECT_FALSE(r.complete);  // no season to be complete for
  EXPECT_TRUE(r.complete12);
  EXPECT_TRUE(r.complete30);
  EXPECT_EQ(r.read, 0);
  EXPECT_TRUE(r.champions.empty());
  ASSERT_EQ(r.queues.size(), 12u);
  for (const ScoutQueue& q : r.queues) {
    EXPECT_EQ(q.season, Stats{});
    EXPECT_EQ(q.month, Stats{});
    EXPECT_TRUE(q.positions.empty());
    ASSERT_TRUE(q.analysis);
    EXPECT_EQ(q.analysis->state, "insufficient");
    EXPECT_EQ(q.coverage, (core::ScoutCoverage{kCutoff, false, true, true}));
  }
}

// A mastery is enough to list a champion without a single game. What changes with the season is
// its game count: unset while the season is unknown or only partly read, and 0 once an empty
// season is known to be fully read.
TEST(ScoutingTest, MasteryAlone) {
  const std::vector<ChampionMastery> masteries = {{157, 7, 100000}};
  struct Case {
    const char* name;
    std::optional<ScoutSeason> season;
    bool complete;
    std::optional<int> games;
  };
  // The first row passes `complete` as true, but without a season BuildScoutReport turns it to
  // false, so the count stays unset as in the second.
  const Case cases[] = {
      {"no season", std::nullopt, true, std::nullopt},
      {"season not covered", kSeason, false, std::nullopt},
      {"season covered", kSeason, true, 0},
  };
  for (const Case& c : cases) {
    const ScoutReport r =
        BuildScoutReport({}, masteries, c.season, kCutoff, c.complete, true, true);
    ASSERT_EQ(r.champions.size(), 1u) << c.name;
    EXPECT_EQ(r.champions[0].games, c.games) << c.name;
    EXPECT_EQ(r.champions[0].mastery, masteries[0]) << c.name;
    // Both ranked entries are there even without a season; the unranked queues have no games and
    // so no entry.
    EXPECT_EQ(r.champions[0].queues,
              (std::vector<ScoutHeroQueue>{{420, Stats{}, {}}, {440, Stats{}, {}}}))
        << c.name;
  }
}

TEST(ScoutingTest, WhatCountsWhere) {
  struct Case {
    const char* name;
    std::vector<Game> games;
    std::optional<ScoutSeason> season;
    int queue;
    // Games expected in the entry of `queue` for the season, the 12 hours and the 30 days; 0 as
    // well when the report has no such entry.
    int seasonGames, twelveGames, monthGames;
    std::vector<int> champions;
    // False when a game must cost the report all its coverage flags, as a ranked game on map 12
    // does.
    bool flagsKept;
  };
  // The windows include their far edge: games 12 hours and 720 hours old still count. The season
  // includes its start but not its end, so a game at age 0 with the season ending at the cut-off
  // counts in both windows and not in the season. Several ages sit exactly on these edges, so a
  // changed comparison operator breaks a row.
  const Case cases[] = {
      {"a ranked game on the wrong map",
       {{.map = 12, .champion = 7}},
       kSeason,
       420,
       0,
       0,
       0,
       {},
       false},
      {"a queue the catalog does not list, recent",
       {{.queue = 700, .age = 2 * kDay, .champion = 7}},
       std::nullopt,
       700,
       0,
       0,
       0,
       {7},
       true},
      {"a queue the catalog does not list, old but seasonal",
       {{.queue = 700, .age = 40 * kDay, .champion = 7}},
       ScoutSeason{"S", kCutoff - 50 * kDay, kCutoff},
       700,
       0,
       0,
       0,
       {7},
       true},
      {"a queue the catalog does not list, old",
       {{.queue = 700, .age = 40 * kDay, .champion = 7}},
       std::nullopt,
       700,
       0,
       0,
       0,
       {},
       true},
      {"13 hours before", {{.age = 13h, .champion = 7}}, kSeason, 420, 1, 0, 1, {7}, true},
      {"exactly 12 hours before", {{.age = 12h, .champion = 7}}, kSeason, 420, 1, 1, 1, {7}, true},
      {"before the season's start",
       {{.age = 20 * kDay, .champion = 7}},
       kSeason,
       420,
       0,
       0,
       1,
       {7},
       true},
      {"at the season's start",
       {{.age = 15 * kDay, .champion = 7}},
       kSeason,
       420,
       1,
       0,
       1,
       {7},
       true},
      {"at the season's end",
       {{.age = 0s, .champion = 7}},
       ScoutSeason{"S", kCutoff - kDay, kCutoff},
       420,
       0,
       1,
       1,
       {7},
       true},
      {"exactly 30 days before",
       {{.age = 720h, .champion = 7}},
       std::nullopt,
       420,
       0,
       0,
       1,
       {7},
       true},
      {"after the cut-off", {{.age = -1s, .champion = 7}}, kSeason, 420, 0, 0, 0, {}, true},
      {"the same game twice", {{.champion = 7}, {.champion = 8}}, kSeason, 420, 1, 1, 1, {7}, true},
      {"a first copy without a play time hides the repeat",
       {{.played = false, .champion = 7}, {.champion = 8}},
       kSeason,
       420,
       0,
       0,
       0,
       {},
       true},
      {"game id 0", {{.id = 0, .champion = 7}}, kSeason, 420, 0, 0, 0, {}, true},
      {"champion id 0", {{.champion = 0}}, kSeason, 420, 1, 1, 1, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<Match> list;
    // Unset fields take the helper's defaults, so two games in a row without an id are the same
    // game.
    for (const Game& g : c.games) list.push_back(match(g));
    const ScoutReport r = BuildScoutReport(list, {}, c.season, kCutoff, true, true, true);
    EXPECT_EQ(r.read, static_cast<int>(list.size())) << c.name;
    EXPECT_EQ(championIds(r), c.champions) << c.name;
    // The season flag also needs a season, even if no game has cleared it.
    EXPECT_EQ(r.complete, c.flagsKept && c.season.has_value()) << c.name;
    EXPECT_EQ(r.complete12, c.flagsKept) << c.name;
    EXPECT_EQ(r.complete30, c.flagsKept) << c.name;
    // These start at 0 and stay there for queue 700, which the catalog lacks, though its game can
    // still list its champion.
    int season = 0, twelve = 0, month = 0;
    for (const ScoutQueue& q : r.queues) {
      if (q.queueId != c.queue) continue;
      season = q.season.games;
      twelve = q.twelve.games;
      month = q.month.games;
    }
    EXPECT_EQ(season, c.seasonGames) << c.name;
    EXPECT_EQ(twelve, c.twelveGames) << c.name;
    EXPECT_EQ(month, c.monthGames) << c.name;
  }
}

// A ranked game before the season's start stays out of the champion's ranked entry, while a
// normal-draft game of the same age is in the champion's entry for its queue, season or not.
TEST(ScoutingTest, ChampionQueueWindows) {
  // Game 3, at 31 days, is past the window; as an unranked queue without games gets no entry, 450
  // is missing from the expected ids.
  const std::vector<Match> list = matches({
      {.id = 1, .age = 20 * kDay, .champion = 7, .win = true},
      {.id = 2, .queue = 400, .age = 20 * kDay, .champion = 7, .win = true},
      {.id = 3, .queue = 450, .age = 31 * kDay, .champion = 7, .win = true},
  });
  // Without a season no game is seasonal, so the ranked entries stay at zero and the result is the
  // same for both.
  for (const std::optional<ScoutSeason>& season :
       {std::optional<ScoutSeason>(kSeason), std::optional<ScoutSeason>()}) {
    const ScoutReport r = BuildScoutReport(list, {}, season, kCutoff, true, true, true);
    const ScoutChampion* c = championOf(r, 7);
    ASSERT_TRUE(c);
    EXPECT_EQ(queueIds(c->queues), (std::vector<int>{420, 440, 400}));
    EXPECT_EQ(c->queues[0].stats.games, 0);
    EXPECT_EQ(c->queues[2].stats.games, 1);
  }
}

TEST(ScoutingTest, Positions) {
  // Only games 1, 2 and 3 count for queue 420: game 4 is a remake, 5 is in lower case, 6 has no
  // position and 7 is of another queue.
  const std::vector<Match> list = matches({
      {.id = 1, .position = "UTILITY"},
      {.id = 2, .position = "TOP"},
      {.id = 3, .map = 11, .position = "UTILITY"},
      {.id = 4, .remake = true, .position = "UTILITY"},
      {.id = 5, .position = "middle"},
      {.id = 6, .position = ""},
      {.id = 7, .queue = 450, .position = "TOP"},
  });
  const ScoutReport r = BuildScoutReport(list, {}, std::nullopt, kCutoff, true, true, true);
  // TOP comes first although UTILITY is read first, because the result follows the fixed position
  // order and leaves out positions with no game.
  EXPECT_EQ(queueOf(r, 420).positions,
            (std::vector<core::ScoutPosition>{{"TOP", 1}, {"UTILITY", 2}}));
  // The ARAM game names TOP, but positions are filled in only for queues whose catalog row has
  // roles.
  EXPECT_TRUE(queueOf(r, 450).positions.empty());
}

}  // namespace
}  // namespace mq::analysis
