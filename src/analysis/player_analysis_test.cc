/*
 * Checks the analysis against results worked out by hand, from single-game scores up to whole
 * histories. Most tests describe games as Game values, let match or matches turn them into
 * core::Match, and pass them through analyse at the fixed cut-off; the table tests print the case
 * name on failure. Expected scores depend on the constants in the implementation, such as the 0.4
 * and 0.6 weights, the six neutral games and the one-week half-life, so a change to one of those
 * means working the numbers out again.
 */
#include "analysis/player_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>

#include "analysis/test_matches.h"

namespace mq::analysis {
namespace {

using core::Match;
using core::PerformanceMetric;
using core::PlayerAnalysis;
using namespace std::chrono_literals;
using testing::Game;
using testing::kCutoff;
using testing::match;
using testing::matches;

// Equal to the half-life, so ages in whole weeks give the exact weights 1, 0.5 and 0.25.
constexpr std::chrono::seconds kWeek = 168h;

// Builds at kCutoff for a queue that must be in the catalog. If no analysis comes back, the
// failure is recorded and a default one is returned, so the test carries on instead of
// dereferencing an empty optional.
PlayerAnalysis analyse(const std::vector<Match>& list, int queue = 420, bool complete = true) {
  std::optional<PlayerAnalysis> a = BuildPlayerAnalysis(list, queue, kCutoff, complete);
  EXPECT_TRUE(a.has_value());
  return a.value_or(PlayerAnalysis{});
}

// Queue 420 at the cut-off:
//   G1 age 0,  x = 1:    performance 6 (damage 6, gold 4, survival 8), won: 0.9*6+1 = 6.4
//   G2 age 1w, x = 0.5:  performance 8 (damage 8, gold 6, vision 10), lost: 0.9*8 = 7.2
//   G3 age 2w, x = 0.25: no performance, 4/2/2, won: kda (4+2)/2 = 3, 10*3/5.5 = 5.4545…,
//                        0.4*5.4545… + 0.6*10 = 8.1818…
//   G4 a remake (games only); a second G1 (dropped), a 440 game and one a second after the
//   cut-off (not used).
// W = 1.75, Q = 1 + 0.25 + 0.0625 = 1.3125, n = W²/Q = 7/3, a = n/(6+n) = 0.28
// T = 6.4 + 3.6 + 2.04545… = 12.04545…, T/W = 6.88312
// score = 5*0.72 + 0.28*6.88312 = 5.52727 → 5.5, grade "B"
// games 4, scored 3, compared 2: basis "mixed"; 3 < 5 scored: provisional, confidence "low"
// metrics (weighted means, one decimal):
//   damage (6*1 + 8*0.5)/1.5 = 6.67 → 6.7 (2); gold (4 + 3)/1.5 = 4.67 → 4.7 (2);
//   kda 5.4545 → 5.5 (1); outcome 10 (1); survival 8 (1); vision 10 (1)
TEST(PlayerAnalysisTest, HandWorkedHistory) {
  // Order matters for the two matches with id 1: the first usable one is kept, so the lost copy
  // with performance 1 has to come second to show that it is dropped.
  const std::vector<Match> list = matches({
      {.id = 1,
       .win = true,
       .perf = 6,
       .metrics = {{"damage", 6, 1}, {"gold", 4, 1}, {"survival", 8, 1}}},
      {.id = 1, .win = false, .perf = 1},
      {.id = 2,
       .age = kWeek,
       .win = false,
       .perf = 8,
       .metrics = {{"damage", 8, 1}, {"gold", 6, 1}, {"vision", 10, 1}}},
      {.id = 3, .age = 2 * kWeek, .map = 11, .win = true, .kills = 4, .deaths = 2, .assists = 2},
      {.id = 4, .age = 1h, .win = false, .kills = 0, .deaths = 3, .assists = 0, .remake = true},
      {.id = 5, .queue = 440, .win = true, .perf = 9},
      {.id = 6, .age = -1s, .win = true, .perf = 9},
  });
  const PlayerAnalysis a = analyse(list);
  EXPECT_EQ(a.version, 1);
  EXPECT_EQ(a.state, "ready");
  EXPECT_EQ(a.score, 5.5);
  EXPECT_EQ(a.grade, "B");
  EXPECT_EQ(a.games, 4);
  EXPECT_EQ(a.scoredGames, 3);
  EXPECT_EQ(a.comparedGames, 2);
  EXPECT_EQ(a.basis, "mixed");
  EXPECT_TRUE(a.provisional);
  EXPECT_EQ(a.confidence, "low");
  // Metrics come out sorted by key, and the last number is the count of games that carried the
  // metric, not a weight.
  EXPECT_EQ(a.metrics, (std::vector<PerformanceMetric>{{"damage", 6.7, 2},
                                                       {"gold", 4.7, 2},
                                                       {"kda", 5.5, 1},
                                                       {"outcome", 10, 1},
                                                       {"survival", 8, 1},
                                                       {"vision", 10, 1}}));
}

// One won game at the cut-off without a performance score or a KDA: "outcome" 10 only.
// n = 1, a = 1/7: round((5*6/7 + 10/7)*10)/10 = round(57.14)/10 = 5.7, grade "B".
TEST(PlayerAnalysisTest, OneGameIsPulledTowardsTheMiddle) {
  // The outcome's 6 points are divided by its own weight of 0.6, so the game scores a full 10
  // before it is pulled towards 5.
  const PlayerAnalysis a = analyse(matches({{.id = 9, .win = true}}));
  EXPECT_EQ(a.score, 5.7);
  EXPECT_EQ(a.grade, "B");
  EXPECT_EQ(a.basis, "basic");
  EXPECT_TRUE(a.provisional);
  EXPECT_EQ(a.confidence, "low");
  EXPECT_EQ(a.metrics, (std::vector<PerformanceMetric>{{"outcome", 10, 1}}));
}

TEST(PlayerAnalysisTest, InsufficientAndUnknownQueues) {
  EXPECT_FALSE(BuildPlayerAnalysis({}, 700, kCutoff, true).has_value());
  // The match has the same queue id as the request, so the missing result comes from the catalog
  // lookup and not from the queue filter.
  EXPECT_FALSE(BuildPlayerAnalysis(matches({{.queue = 0, .win = true}}), 0, kCutoff, true));

  const PlayerAnalysis empty = analyse({});
  // With no scored game the builder returns before it writes anything but the game count, so an
  // empty list must equal a default analysis in every field.
  EXPECT_EQ(empty, PlayerAnalysis{});
  EXPECT_EQ(empty.state, "insufficient");
  EXPECT_FALSE(empty.score);
  EXPECT_TRUE(empty.grade.empty());
  EXPECT_TRUE(empty.metrics.empty());

  // The first remake carries a win and a performance of 9, yet neither may reach the score:
  // remakes leave the loop right after being counted.
  PlayerAnalysis remakes = analyse(matches({{.id = 1, .win = true, .perf = 9, .remake = true},
                                            {.id = 2, .win = false, .remake = true}}));
  PlayerAnalysis expected;
  expected.games = 2;
  EXPECT_EQ(remakes, expected);

  // An Arena game without a placement has no fallback score.
  PlayerAnalysis unplaced = analyse(matches({{.queue = 1700, .win = true, .perf = 9}}), 1700);
  // The game passes the filters and is counted, but analysisMatch gives it no score in spite of
  // its win and performance.
  expected.games = 1;
  EXPECT_EQ(unplaced, expected);
}

TEST(PlayerAnalysisTest, WhichGamesAreUsed) {
  struct Case {
    const char* name;
    Game game;
    int games;
  };
  // Each row changes one field and leaves the rest at the Game defaults, so a count of 0 points to
  // a single filter. Both ends of the window are inclusive, and the rows one second beyond them
  // pin that down.
  const Case cases[] = {
      {"at the cut-off", {.age = 0s}, 1},
      {"exactly 30 days before", {.age = 720h}, 1},
      {"a second after the cut-off", {.age = -1s}, 0},
      {"a second more than 30 days before", {.age = 720h + 1s}, 0},
      {"without a play time", {.played = false}, 0},
      {"game id 0", {.id = 0}, 0},
      {"negative game id", {.id = -5}, 0},
      {"another queue", {.queue = 440}, 0},
      {"on the queue's map", {.map = 11}, 1},
      {"on another map", {.map = 12}, 0},
      {"map id 0 counts as absent", {.map = 0}, 1},
  };
  for (const Case& c : cases) {
    Game g = c.game;
    g.win = true;
    // Checks games rather than scoredGames, because that counter rises straight after the filters
    // and before any scoring.
    EXPECT_EQ(analyse({match(g)}).games, c.games) << c.name;
  }

  // A repeat of a game id that was set aside for another queue is still used.
  const PlayerAnalysis a =
      analyse(matches({{.id = 7, .queue = 440, .win = false}, {.id = 7, .win = true}}));
  EXPECT_EQ(a.games, 1);
  // The score tells which copy was used: the won one gives 5.7, while a lost one would give 5 *
  // 6/7, rounded to 4.3.
  EXPECT_EQ(a.score, 5.7);
}

TEST(PlayerAnalysisTest, Grades) {
  // Pairs sit on each bound and 0.1 below it, the smallest step a score rounded to one decimal can
  // take.
  const std::pair<double, const char*> cases[] = {
      {10, "S"}, {8.5, "S"}, {8.4, "A"}, {7, "A"},   {6.9, "B"},
      {5, "B"},  {4.9, "C"}, {3, "C"},   {2.9, "D"}, {0, "D"},
  };
  for (const auto& [score, grade] : cases) EXPECT_EQ(analysisGrade(score), grade) << score;
}

TEST(PlayerAnalysisTest, MatchScores) {
  // The rows are dereferenced without a check, so these three queues must stay in the catalog.
  const core::ScoutMode& solo = *core::ScoutModeFor(420);
  const core::ScoutMode& aram = *core::ScoutModeFor(450);
  const core::ScoutMode& arena = *core::ScoutModeFor(1700);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const core::ScoutMode& row;
    Game game;
    std::optional<double> score;
    bool compared;
  };
  // Scores here are unrounded and not yet pulled towards 5. A performance that is refused shows up
  // as the plain result score, 10 for a win or 0 for a loss, with compared false. The row alone
  // selects the scoring: the map 12 case gets its constant of 3 from aram, which gives 30 / 6 = 5.
  // In the last case the assists are absent, so there is no KDA, and no result to fall back on
  // either.
  const Case cases[] = {
      {"Arena first of 8", arena, {.queue = 1700, .teams = 8, .place = 1}, 10, true},
      {"Arena last of 8", arena, {.queue = 1700, .teams = 8, .place = 8}, 0, true},
      {"Arena fourth of 8", arena, {.queue = 1700, .teams = 8, .place = 4}, 40.0 / 7, true},
      {"Arena of 1 team", arena, {.queue = 1700, .teams = 1, .place = 1}, std::nullopt, false},
      {"Arena of 33 teams", arena, {.queue = 1700, .teams = 33, .place = 1}, std::nullopt, false},
      {"Arena without a team count", arena, {.queue = 1700, .place = 1}, std::nullopt, false},
      {"Arena place 0", arena, {.queue = 1700, .teams = 8, .place = 0}, std::nullopt, false},
      {"Arena place past the teams",
       arena,
       {.queue = 1700, .teams = 8, .place = 9},
       std::nullopt,
       false},
      {"Arena without a result, won", arena, {.queue = 1700, .win = true}, std::nullopt, false},
      {"performance, won", solo, {.win = true, .perf = 6}, 6.4, true},
      {"performance, lost", solo, {.win = false, .perf = 6}, 5.4, true},
      {"performance, result unknown", solo, {.perf = 6}, 6, true},
      {"performance 10, won", solo, {.win = true, .perf = 10}, 10, true},
      {"performance with two metrics",
       solo,
       {.win = true, .perf = 6, .metrics = {{"damage", 6, 1}, {"gold", 6, 1}}},
       10,
       false},
      {"performance above 10", solo, {.win = true, .perf = 10.5}, 10, false},
      {"performance below 0", solo, {.win = false, .perf = -1}, 0, false},
      {"performance not a number", solo, {.win = true, .perf = nan}, 10, false},
      {"won, no KDA", solo, {.win = true}, 10, false},
      {"lost, no KDA", solo, {.win = false}, 0, false},
      {"KDA 3 on map 11, won",
       solo,
       {.win = true, .kills = 4, .deaths = 2, .assists = 2},
       0.4 * 30 / 5.5 + 6,
       false},
      {"KDA 3 on map 12, result unknown", aram, {.kills = 4, .deaths = 2, .assists = 2}, 5, false},
      {"no deaths counts as one",
       solo,
       {.kills = 2, .deaths = 0, .assists = 1},
       10 * 3 / 5.5,
       false},
      {"a negative count drops the KDA",
       solo,
       {.win = true, .kills = -1, .deaths = 2, .assists = 2},
       10,
       false},
      {"nothing known", solo, {.kills = 1, .deaths = 1}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<AnalysisMatchScore> got = analysisMatch(match(c.game), c.row);
    // Stops the test on a mismatch, so past the next line both optionals hold a value. Cases
    // without a score never compare their compared flag.
    ASSERT_EQ(got.has_value(), c.score.has_value()) << c.name;
    if (!got) continue;
    EXPECT_NEAR(got->score, *c.score, 1e-9) << c.name;
    EXPECT_EQ(got->compared, c.compared) << c.name;
  }

  // Calls the basic score directly to see its metrics: each part keeps its own 0..10 score, and
  // the 0.4 and 0.6 weights touch only the total.
  std::optional<AnalysisMatchScore> basic =
      basicAnalysisMatch(match({.win = true, .kills = 4, .deaths = 2, .assists = 2}), solo);
  ASSERT_TRUE(basic);
  ASSERT_EQ(basic->metrics.size(), 2u);
  EXPECT_EQ(basic->metrics[0].key, "kda");
  EXPECT_NEAR(basic->metrics[0].score, 30 / 5.5, 1e-9);
  EXPECT_EQ(basic->metrics[1].key, "outcome");
  EXPECT_EQ(basic->metrics[1].score, 10);
}

// Games of a list all played at the cut-off (n equals the number of scored games).
std::vector<Match> games(int compared, int basic, std::string basis = "position", int queue = 420) {
  std::vector<Match> out;
  int64_t id = 1;
  for (int i = 0; i < compared; ++i) {
    out.push_back(match({.id = id++, .queue = queue, .win = true, .perf = 7, .basis = basis}));
  }
  for (int i = 0; i < basic; ++i) out.push_back(match({.id = id++, .queue = queue, .win = true}));
  return out;
}

TEST(PlayerAnalysisTest, ProvisionalAndConfidence) {
  // All 25 games are compared and n is 25, which would earn "high"; the single class game is what
  // makes the analysis provisional.
  std::vector<Match> oneClassGame = games(24, 0);
  oneClassGame.push_back(match({.id = 100, .win = true, .perf = 7, .basis = "class"}));
  // Twenty compared games, one at the cut-off and the others 30 days old: n = 3.7.
  std::vector<Match> spread = games(1, 0);
  for (int i = 0; i < 19; ++i) {
    // Each of these weighs about 0.051, so W is about 1.97 and Q about 1.05, and W²/Q gives the
    // 3.7. Twenty scored games are enough for "high", so n alone holds the confidence at "medium".
    spread.push_back(match({.id = 200 + i, .age = 720h, .win = true, .perf = 7}));
  }
  std::vector<Match> arena;
  for (int i = 0; i < 20; ++i) {
    // Places cycle through 1 to 8 and so never exceed the team count, which keeps all twenty games
    // scored.
    arena.push_back(match({.id = 300 + i, .queue = 1700, .teams = 8, .place = 1 + i % 8}));
  }
  struct Case {
    const char* name;
    std::vector<Match> list;
    int queue;
    bool complete;
    bool provisional;
    const char* confidence;
    const char* basis;
  };
  // Several rows sit on either side of one threshold. With 25 scored, 20 compared gives 5 * 20 >=
  // 4 * 25 and "high", while 19 gives 95 against 100 and "medium". With 2 compared of 5, 5 > 4
  // makes the analysis provisional. The class games in queue 450 expect "high", since the basis is
  // looked at only for a row with roles.
  const Case cases[] = {
      {"25 scored, 20 compared", games(20, 5), 420, true, false, "high", "mixed"},
      {"25 scored, 19 compared", games(19, 6), 420, true, false, "medium", "mixed"},
      {"20 compared, all recent", games(20, 0), 420, true, false, "high", "comparative"},
      {"20 compared, n below 8", spread, 420, true, false, "medium", "comparative"},
      {"history incomplete", games(20, 0), 420, false, true, "low", "comparative"},
      {"4 scored", games(4, 0), 420, true, true, "low", "comparative"},
      {"5 scored", games(5, 0), 420, true, false, "medium", "comparative"},
      {"more than half not compared", games(2, 3), 420, true, true, "low", "mixed"},
      {"exactly half compared", games(3, 3), 420, true, false, "medium", "mixed"},
      {"none compared", games(0, 25), 420, true, true, "low", "basic"},
      {"one class game where positions matter", oneClassGame, 420, true, true, "low",
       "comparative"},
      {"class games where positions do not matter", games(20, 0, "class", 450), 450, true, false,
       "high", "comparative"},
      {"Arena placements", arena, 1700, true, false, "high", "placement"},
  };
  for (const Case& c : cases) {
    const PlayerAnalysis a = analyse(c.list, c.queue, c.complete);
    EXPECT_EQ(a.provisional, c.provisional) << c.name;
    EXPECT_EQ(a.confidence, c.confidence) << c.name;
    EXPECT_EQ(a.basis, c.basis) << c.name;
  }
}

TEST(PlayerAnalysisTest, HostileNumbers) {
  // Huge counts stay finite; a metric that is not a number carries nothing and one beyond the
  // scale is held at 10.
  const double inf = std::numeric_limits<double>::infinity();
  // The first game's KDA ratio is about 4.3 billion, so its score lies just under 10 and rounds to
  // 10. The second still scores by performance, because the test for three metrics counts entries
  // before any value is judged; two of the three are then left out of the means. The first game
  // has no result, hence no "outcome" metric.
  const PlayerAnalysis a = analyse(matches({
      {.id = 1, .kills = INT_MAX, .deaths = 0, .assists = INT_MAX},
      {.id = 2,
       .win = true,
       .perf = 5,
       .metrics = {{"damage", std::nan(""), 1}, {"gold", inf, 1}, {"vision", 50, 1}}},
  }));
  EXPECT_EQ(a.scoredGames, 2);
  ASSERT_TRUE(a.score);
  EXPECT_TRUE(std::isfinite(*a.score));
  EXPECT_EQ(a.metrics, (std::vector<PerformanceMetric>{{"kda", 10, 1}, {"vision", 10, 1}}));

  // Time points at the ends of the clock's range never overflow a window test.
  Match oldest = match({.id = 3, .win = true});
  // Set directly on the match, because an age relative to the cut-off cannot conveniently express
  // the clock's limits.
  oldest.playedAt = WallTime::min();
  EXPECT_EQ(analyse({oldest}).games, 0);
  // Cut-off and play time now lie at opposite ends of the range, where a plain subtraction would
  // overflow. The window test has to reject the match first, as ageHours runs only on matches that
  // pass it.
  std::optional<PlayerAnalysis> atEnd = BuildPlayerAnalysis({oldest}, 420, WallTime::max(), true);
  ASSERT_TRUE(atEnd);
  EXPECT_EQ(atEnd->games, 0);
  // The same distance the other way round: the match now lies after the cut-off instead of long
  // before it.
  oldest.playedAt = WallTime::max();
  atEnd = BuildPlayerAnalysis({oldest}, 420, WallTime::min(), true);
  EXPECT_EQ(atEnd->games, 0);
}

}  // namespace
}  // namespace mq::analysis
