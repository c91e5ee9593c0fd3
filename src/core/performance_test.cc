#include "core/performance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/testdata/history_fixtures.h"

namespace mq::core {
namespace {

using nlohmann::json;
using testdata::kCanonicalHistory;

json canonicalRecord() { return json::parse(kCanonicalHistory)["games"]["games"][0]; }

// The participant with that id (ids 1 to 10 sit at index id - 1 in the fixture).
json& part(json& record, int id) { return record["participants"][id - 1]; }
json& stats(json& record, int id) { return part(record, id)["stats"]; }

std::optional<MatchPerformance> scoreOf(const json& record, int participantId) {
  Result<HistoryGame> game = decodeHistoryGame(record);
  EXPECT_TRUE(game.ok()) << game.error().Text();
  if (!game.ok()) return std::nullopt;
  for (const auto& p : game->participants) {
    if (p && p->participantId == participantId) return matchPerformance(*game, *p);
  }
  ADD_FAILURE() << "no participant " << participantId;
  return std::nullopt;
}

std::vector<std::string> keysOf(const MatchPerformance& perf) {
  std::vector<std::string> keys;
  for (const PerformanceMetric& m : perf.metrics) keys.push_back(m.key);
  return keys;
}

// Hand computation for the canonical game (queue 420, positions assigned).
//
// Participant 3 (MIDDLE, team 100) meets participant 8 (MIDDLE, team 200): exactly two
// players in MIDDLE on different teams, so the group is {3, 8}, basis "position", role
// "MIDDLE", weights of "any other role, positions": damage .25, gold .2, participation .2,
// survival .2, cs .1, vision .05 (sum 1).
// With two members the mean is (a + b) / 2, so a metric scores 5a / mean = 10a / (a + b):
//   damage        30000 vs 20000                        10*30000/50000     = 6
//   gold          12000 vs 8000                         10*12000/20000     = 6
//   participation team 100 kills 3+4+6+5+2 = 20, (6+9)/20 = 0.75;
//                 team 200 kills 2+3+4+3+0 = 12, (4+2)/12 = 0.5
//                                                       10*0.75/1.25       = 6
//   survival      1/(3+1) = 0.25 vs 1/(7+1) = 0.125     10*0.25/0.375      = 20/3
//   cs            200+10 = 210 vs 180+10 = 190          10*210/400         = 5.25
//   vision        20 vs 60                              10*20/80           = 2.5
// score = .25*6 + .2*6 + .2*6 + .2*20/3 + .1*5.25 + .05*2.5
//       = 1.5 + 1.2 + 1.2 + 1.33333 + 0.525 + 0.125  = 5.883333...
//
// Participant 5 (UTILITY, team 100) meets participant 10: role "UTILITY" with positions:
// damage .1, gold .15, participation .25, survival .2, vision .3.
//   damage        6000 vs 7000                          60000/13000        = 4.615385
//   gold          7000 vs 6500                          70000/13500        = 5.185185
//   participation (2+14)/20 = 0.8 vs (0+8)/12 = 2/3     8/(0.8+2/3)        = 5.454545
//   survival      1/7 vs 1/5                            10*(1/7)/(12/35)   = 4.166667
//   vision        80 vs 70                              800/150            = 5.333333
// score = .461538 + .777778 + 1.363636 + .833333 + 1.6 = 5.036286
//
// The same game as ARAM (queue 450, map 12, no positions) compares by class: the Mages are
// 3 (champion 103) and 8 (champion 1), role "Mage", weights damage .3, gold .25,
// participation .25, survival .2:
// score = .3*6 + .25*6 + .25*6 + .2*20/3 = 1.8 + 1.5 + 1.5 + 1.33333 = 6.133333...
//
// With team 200's kills all 0, participant 8 has no participation value, so the metric is
// skipped for 3 as well: (1.5 + 1.2 + 1.33333 + 0.525 + 0.125) / 0.8 = 5.854167.
TEST(PerformanceTest, HandComputedScoresOfTheCanonicalGame) {
  const json record = canonicalRecord();
  std::optional<MatchPerformance> mid = scoreOf(record, 3);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->version, 1);
  EXPECT_EQ(mid->basis, "position");
  EXPECT_NEAR(mid->score, 5.883333333333, 1e-9);
  ASSERT_THAT(keysOf(*mid),
              testing::ElementsAre("damage", "gold", "participation", "survival", "cs", "vision"));
  const double expected[] = {6, 6, 6, 20.0 / 3, 5.25, 2.5};
  for (size_t i = 0; i < mid->metrics.size(); ++i) {
    EXPECT_NEAR(mid->metrics[i].score, expected[i], 1e-9) << mid->metrics[i].key;
    EXPECT_EQ(mid->metrics[i].games, 1);
  }

  std::optional<MatchPerformance> support = scoreOf(record, 5);
  ASSERT_TRUE(support);
  EXPECT_EQ(support->basis, "position");
  EXPECT_THAT(keysOf(*support),
              testing::ElementsAre("damage", "gold", "participation", "survival", "vision"));
  EXPECT_NEAR(support->score, 5.036285936286, 1e-9);

  json aram = record;
  aram["queueId"] = 450;
  aram["mapId"] = 12;
  std::optional<MatchPerformance> byClass = scoreOf(aram, 3);
  ASSERT_TRUE(byClass);
  EXPECT_EQ(byClass->basis, "class");
  EXPECT_THAT(keysOf(*byClass),
              testing::ElementsAre("damage", "gold", "participation", "survival"));
  EXPECT_NEAR(byClass->score, 6.133333333333, 1e-9);

  json noKills = record;
  for (int id = 6; id <= 10; ++id) stats(noKills, id)["kills"] = 0;
  std::optional<MatchPerformance> skipped = scoreOf(noKills, 3);
  ASSERT_TRUE(skipped);
  EXPECT_THAT(keysOf(*skipped), testing::ElementsAre("damage", "gold", "survival", "cs", "vision"));
  EXPECT_NEAR(skipped->score, 5.854166666667, 1e-9);
}

TEST(PerformanceTest, EqualToTheGroupScoresFiveAndScoresAreCapped) {
  // Participant 8 copies 3's statistics and team 200 kills as many as team 100 (20).
  json equal = canonicalRecord();
  json copy = stats(equal, 3);
  copy["participantId"] = 8;
  copy["teamId"] = 200;
  copy["win"] = false;
  stats(equal, 8) = copy;
  stats(equal, 10)["kills"] = 6;  // team 200: 2 + 3 + 6 + 3 + 6 = 20
  std::optional<MatchPerformance> five = scoreOf(equal, 3);
  ASSERT_TRUE(five);
  for (const PerformanceMetric& m : five->metrics) EXPECT_DOUBLE_EQ(m.score, 5) << m.key;
  EXPECT_DOUBLE_EQ(five->score, 5);

  // Three Mages in ARAM, the other two with no damage: 5 * 30000 / 10000 = 15, capped at 10.
  json capped = canonicalRecord();
  capped["queueId"] = 450;
  capped["mapId"] = 12;
  part(capped, 4)["championId"] = 103;
  stats(capped, 4)["totalDamageDealtToChampions"] = 0;
  stats(capped, 8)["totalDamageDealtToChampions"] = 0;
  std::optional<MatchPerformance> ten = scoreOf(capped, 3);
  ASSERT_TRUE(ten);
  ASSERT_FALSE(ten->metrics.empty());
  EXPECT_EQ(ten->metrics[0].key, "damage");
  EXPECT_DOUBLE_EQ(ten->metrics[0].score, 10);
}

TEST(PerformanceTest, CohortFallsBackToClassWhenPositionsDoNotPair) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    const char* basis;
  };
  const Case cases[] = {
      {"three in MIDDLE",
       [](json& r) {
         part(r, 4)["teamPosition"] = "MIDDLE";
         part(r, 4)["individualPosition"] = "MIDDLE";
       },
       "class"},
      {"both MIDDLE players on one team",
       [](json& r) {
         part(r, 2)["teamPosition"] = "MIDDLE";
         part(r, 8)["teamPosition"] = "";
         part(r, 8)["individualPosition"] = "";
         part(r, 8)["lane"] = "NONE";
         part(r, 8)["timeline"]["lane"] = "NONE";
       },
       "class"},
      {"champion id only inside stats", [](json& r) { part(r, 3)["championId"] = 0; }, "position"},
  };
  for (const Case& c : cases) {
    json record = canonicalRecord();
    c.edit(record);
    std::optional<MatchPerformance> perf = scoreOf(record, 3);
    ASSERT_TRUE(perf) << c.name;
    EXPECT_EQ(perf->basis, c.basis) << c.name;
  }
}

TEST(PerformanceTest, GamesThatAllowNoFairComparisonGetNoScore) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    int target = 3;
  };
  const Case cases[] = {
      {"nine participants", [](json& r) { r["participants"].erase(9); }},
      {"eleven participants",
       [](json& r) {
         json extra = r["participants"][9];
         extra["participantId"] = 11;
         extra["stats"]["participantId"] = 11;
         r["participants"].push_back(extra);
       }},
      {"a participant of team 300",
       [](json& r) {
         part(r, 10)["teamId"] = 300;
         stats(r, 10)["teamId"] = 300;
       }},
      {"a repeated participant id", [](json& r) { part(r, 10)["participantId"] = 9; }},
      {"a participant that does not decode", [](json& r) { stats(r, 7)["kills"] = "7"; }},
      {"early surrender at 300 s",
       [](json& r) {
         r["gameDuration"] = 300;
         stats(r, 3)["gameEndedInEarlySurrender"] = true;
       }},
      {"an Arena queue",
       [](json& r) {
         r["queueId"] = 1700;
         r.erase("mapId");
       }},
      {"a queue missing from the catalog", [](json& r) { r["queueId"] = 700; }},
      {"a map that is not the queue's", [](json& r) { r["mapId"] = 12; }},
      {"only damage and gold measurable",
       [](json& r) {
         for (json& p : r["participants"]) {
           json& s = p["stats"];
           for (const char* k :
                {"kills", "deaths", "assists", "totalMinionsKilled", "visionScore"}) {
             s.erase(k);
           }
         }
       }},
      {"a lone Marksman in ARAM",
       [](json& r) {
         r["queueId"] = 450;
         r["mapId"] = 12;
         part(r, 9)["championId"] = 1;
       },
       4},
  };
  for (const Case& c : cases) {
    json record = canonicalRecord();
    c.edit(record);
    EXPECT_FALSE(scoreOf(record, c.target)) << c.name;
  }

  json late = canonicalRecord();
  late["gameDuration"] = 301;
  stats(late, 3)["gameEndedInEarlySurrender"] = true;
  EXPECT_TRUE(scoreOf(late, 3)) << "early surrender at 301 s is scored";
}

TEST(PerformanceTest, WeightTables) {
  struct Case {
    const char* role;
    bool positions;
    std::map<std::string, double> want;
  };
  const Case cases[] = {
      {"UTILITY",
       true,
       {{"damage", .1}, {"gold", .15}, {"participation", .25}, {"survival", .2}, {"vision", .3}}},
      {"Support",
       false,
       {{"damage", .1},
        {"gold", .15},
        {"participation", .25},
        {"survival", .2},
        {"healing", .15},
        {"shielding", .15}}},
      {"Tank",
       true,
       {{"damage", .15}, {"gold", .15}, {"participation", .2}, {"survival", .15}, {"taken", .35}}},
      {"Tank",
       false,
       {{"damage", .15}, {"gold", .15}, {"participation", .2}, {"survival", .15}, {"taken", .35}}},
      {"MIDDLE",
       true,
       {{"damage", .25},
        {"gold", .2},
        {"participation", .2},
        {"survival", .2},
        {"cs", .1},
        {"vision", .05}}},
      // Case matters: "support" is "any other".
      {"support", false, {{"damage", .3}, {"gold", .25}, {"participation", .25}, {"survival", .2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(performanceWeights(c.role, c.positions), c.want) << c.role << " " << c.positions;
  }
}

}  // namespace
}  // namespace mq::core
