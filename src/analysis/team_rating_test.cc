/*
 * Checks the ratings through their public entry points, with participants built from short player
 * descriptions. The first three tests send whole lists through ApplyTeamRatings and read the
 * ratings back from the rows, covering places, eligibility and the team size limit. The last calls
 * AnalysisReason directly, so each wording rule can be tried without building a team.
 */
#include "analysis/team_rating.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "analysis/rating_fixtures.h"

namespace mq::analysis {
namespace {

using core::Participant;
using core::PlayerAnalysis;
using core::TeamRating;
using testing::Player;
using testing::players;

// Unrated players and missing rows both return nullopt, but a missing row also records a failure,
// so a mistyped key cannot pass as an unrated player.
std::optional<TeamRating> ratingOf(const std::vector<Participant>& rows, const std::string& key) {
  for (const Participant& p : rows) {
    if (p.key == key) return p.teamRating ? std::optional<TeamRating>(*p.teamRating) : std::nullopt;
  }
  ADD_FAILURE() << "no row " << key;
  return std::nullopt;
}

// Allies a..e with scores 8.0, 7.5, 7.5, 6.1 and no report: places 1, 2, 2, 4 of 4 rated,
// e unrated. Enemies x (5.0) and y (9.0), listed between the allies: places 2 and 1 of 2.
// Reasons: a's best measured metric is damage at 7.2 (vision ties it later in the list);
// b's basis is "basic"; c's weakest is survival at 3.0; d's metrics lie between 3.6 and 6.4.
TEST(TeamRatingTest, PlacesLabelsAndReasons) {
  // Mixing the sides in one list shows that members are picked by team, not by position. Listing b
  // before c also fixes the order of the tied pair.
  std::vector<Participant> rows = players({
      {.key = "a", .score = 8.0, .metrics = {{"damage", 7.2, 3}, {"vision", 7.2, 3}}},
      {.key = "x", .team = "enemy", .score = 5.0},
      {.key = "b", .score = 7.5, .basis = "basic"},
      {.key = "c", .score = 7.5, .metrics = {{"gold", 5, 2}, {"survival", 3.0, 2}}},
      {.key = "y", .team = "enemy", .score = 9.0},
      {.key = "d", .score = 6.1, .metrics = {{"cs", 4.0, 1}, {"vision", 6.4, 1}}},
      {.key = "e", .report = false},
  });
  ApplyTeamRatings(rows, 420);
  // The values are queue, place, number rated, label and reason. The third is 4 although the side
  // has five members, because e has no score to rank.
  EXPECT_EQ(ratingOf(rows, "a"), (TeamRating{420, 1, 4, "大腿", "输出较好"}));
  EXPECT_EQ(ratingOf(rows, "b"), (TeamRating{420, 2, 4, "主力", "基础摘要评级"}));
  EXPECT_EQ(ratingOf(rows, "c"), (TeamRating{420, 2, 4, "主力", "生存偏弱"}));
  // Two players share place 2, so d takes place 4 and the fourth label; the third label goes
  // unused on this side.
  EXPECT_EQ(ratingOf(rows, "d"), (TeamRating{420, 4, 4, "待起势", "表现较均衡"}));
  EXPECT_EQ(ratingOf(rows, "e"), std::nullopt);
  // The enemy side is counted on its own: 9.0 ranks above 5.0, giving y place 1 and x place 2 of
  // 2. Without metrics to name, both get the balanced wording.
  EXPECT_EQ(ratingOf(rows, "x"), (TeamRating{420, 2, 2, "主力", "表现较均衡"}));
  EXPECT_EQ(ratingOf(rows, "y"), (TeamRating{420, 1, 2, "大腿", "表现较均衡"}));

  // Five rated members use every label.
  rows = players({{.key = "1", .score = 1},
                  {.key = "2", .score = 2},
                  {.key = "3", .score = 3},
                  {.key = "4", .score = 4},
                  {.key = "5", .score = 5}});
  ApplyTeamRatings(rows, 420);
  const char* labels[] = {"需支援", "待起势", "中坚", "主力", "大腿"};
  for (int i = 0; i < 5; ++i) {
    // Scores rise with the index while places fall: row 0 has score 1 and place 5, row 4 has score
    // 5 and place 1.
    EXPECT_EQ(rows[i].teamRating->place, 5 - i);
    EXPECT_EQ(rows[i].teamRating->label, labels[i]);
  }
}

TEST(TeamRatingTest, WhoIsRated) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Player player;
    int queue;
    bool rated;
  };
  // Each rejected case breaks one condition. For queues 700, 1700 and 1710 the report does hold an
  // entry for the queue asked about, so the refusal comes from the catalog check rather than from
  // a missing entry.
  const Case cases[] = {
      {"a scored analysis", {.key = "p", .score = 6}, 420, true},
      {"score 0", {.key = "p", .score = 0}, 420, true},
      {"score 10", {.key = "p", .score = 10}, 420, true},
      {"identity not known", {.key = "p", .score = 6, .known = false}, 420, false},
      {"no report", {.key = "p", .report = false}, 420, false},
      {"no analysis", {.key = "p", .analysis = false}, 420, false},
      {"no score", {.key = "p"}, 420, false},
      {"score not a number", {.key = "p", .score = nan}, 420, false},
      {"score above 10", {.key = "p", .score = 10.5}, 420, false},
      {"score below 0", {.key = "p", .score = -0.1}, 420, false},
      {"report without the queue", {.key = "p", .score = 6, .queue = 440}, 420, false},
      {"queue not in the catalog", {.key = "p", .score = 6, .queue = 700}, 700, false},
      {"Arena queue 1700", {.key = "p", .score = 6, .queue = 1700}, 1700, false},
      {"Arena queue 1710", {.key = "p", .score = 6, .queue = 1710}, 1710, false},
  };
  for (const Case& c : cases) {
    std::vector<Participant> rows = {testing::player(c.player)};
    // Starting with an old rating makes the negative cases prove that it is removed, not merely
    // that no new one is added.
    rows[0].teamRating = std::make_shared<const TeamRating>(TeamRating{1, 1, 1, "old", "old"});
    ApplyTeamRatings(rows, c.queue);
    EXPECT_EQ(rows[0].teamRating != nullptr, c.rated) << c.name;
  }
}

TEST(TeamRatingTest, SixAlliesGetNoRatings) {
  std::vector<Participant> rows;
  // All six have valid scores, so only the size limit can keep them unrated.
  for (int i = 0; i < 6; ++i)
    rows.push_back(testing::player({.key = "a" + std::to_string(i), .score = 6}));
  // The lone enemy shows that giving up on one side does not stop the other from being rated.
  rows.push_back(testing::player({.key = "x", .team = "enemy", .score = 6}));
  ApplyTeamRatings(rows, 420);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(rows[i].teamRating) << i;
  ASSERT_TRUE(rows[6].teamRating);
  EXPECT_EQ(rows[6].teamRating->place, 1);
}

TEST(TeamRatingTest, Reasons) {
  // The score is fixed at 6 because AnalysisReason only asks whether one exists; the wording then
  // depends on the basis and the metrics.
  auto analysis = [](std::string basis, std::vector<core::PerformanceMetric> metrics) {
    PlayerAnalysis a;
    a.score = 6;
    a.basis = std::move(basis);
    a.metrics = std::move(metrics);
    return a;
  };
  // Left without a score, this separates an analysis that exists but is unscored from a null
  // pointer; both give the same wording.
  PlayerAnalysis unscored;
  struct Case {
    const char* name;
    std::optional<PlayerAnalysis> analysis;
    const char* reason;
  };
  // The boundary rows sit on and just inside the limits: 6.5 and 3.5 name a metric, 6.4 and 3.6 do
  // not. The rows with "kda", "outcome" or zero games hold high scores that would win if they were
  // not skipped.
  const Case cases[] = {
      {"no analysis", std::nullopt, "资料不足"},
      {"no score", unscored, "资料不足"},
      {"basic", analysis("basic", {{"damage", 9, 3}}), "基础摘要评级"},
      {"best vision", analysis("comparative", {{"gold", 5, 2}, {"vision", 7.2, 2}}), "视野较好"},
      {"balanced", analysis("mixed", {{"cs", 3.6, 2}, {"damage", 6.4, 2}}), "表现较均衡"},
      {"6.5 is good", analysis("mixed", {{"taken", 6.5, 2}}), "承伤较好"},
      {"3.5 is weak", analysis("mixed", {{"healing", 3.5, 2}, {"shielding", 5, 1}}), "治疗偏弱"},
      {"good wins over weak", analysis("mixed", {{"participation", 8, 1}, {"survival", 1, 1}}),
       "参团较好"},
      {"ties keep the first", analysis("mixed", {{"cs", 7, 1}, {"damage", 7, 1}}), "补刀较好"},
      {"weak ties keep the first", analysis("mixed", {{"cs", 2, 1}, {"damage", 2, 1}}), "补刀偏弱"},
      {"unlabelled metrics only", analysis("mixed", {{"kda", 9, 4}, {"outcome", 10, 4}}),
       "表现较均衡"},
      {"unlabelled metrics are not the best", analysis("mixed", {{"kda", 9, 4}, {"gold", 2, 4}}),
       "经济偏弱"},
      {"a metric without games", analysis("mixed", {{"damage", 9, 0}, {"gold", 5, 1}}),
       "表现较均衡"},
      {"placement", analysis("placement", {{"placement", 8, 5}}), "名次较好"},
      {"no metrics", analysis("comparative", {}), "表现较均衡"},
  };
  for (const Case& c : cases) {
    // An absent analysis is passed as null, the form AnalysisReason accepts for a player without
    // one.
    EXPECT_EQ(AnalysisReason(c.analysis ? &*c.analysis : nullptr), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace mq::analysis
