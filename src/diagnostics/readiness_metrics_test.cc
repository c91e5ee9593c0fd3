#include "diagnostics/readiness_metrics.h"

#include <gtest/gtest.h>

namespace mq::diagnostics {
namespace {

using namespace std::chrono_literals;

const WallTime t0 = WallTime{} + std::chrono::hours(24 * 20000);

TEST(ReadinessTest, ChampSelectLeftWithoutData) {
  Readiness r;
  r.Phase("Lobby", t0);
  r.Phase("ChampSelect", t0 + 1s);
  r.Phase("ChampSelect", t0 + 2s);  // repeated: nothing
  EXPECT_TRUE(r.Snapshot().pending);
  r.Phase("GameStart", t0 + 3s);
  EXPECT_EQ(r.Snapshot(), (ReadinessMetric{1, 0, 1, 0, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(r.Ratings().started, 1u);
  EXPECT_EQ(r.Ratings().exited, 1u);
  EXPECT_EQ(r.Ratings().firstRated, 0u);
}

TEST(ReadinessTest, FirstDataOncePerChampSelect) {
  Readiness r;
  r.Phase("ChampSelect", t0);
  r.First(t0 - 1ms, t0);  // before the start: ignored
  EXPECT_TRUE(r.Snapshot().pending);
  r.First(t0 + 1500ms + 999us, t0 + 1s);
  r.First(t0 + 3s, t0 + 2s);  // a second report does nothing
  EXPECT_EQ(r.Snapshot(), (ReadinessMetric{1, 1, 0, 0, 1500, 1500, false}));

  // Next champ select: faster, with data prepared a minute before it began.
  r.Phase("None", t0 + 10s);
  r.Phase("ChampSelect", t0 + 20s);
  r.First(t0 + 20s + 400ms, t0 + 20s - 1min);
  EXPECT_EQ(r.Snapshot(), (ReadinessMetric{2, 2, 0, 1, 400, 1500, false}));
  // Outside champ select a report counts nowhere.
  r.Phase("InProgress", t0 + 30s);
  r.First(t0 + 31s, t0 + 31s);
  EXPECT_EQ(r.Snapshot().completed, 2u);
}

TEST(ReadinessTest, RatingsObservedDuringChampSelectOnly) {
  Readiness r;
  r.ObserveRatings(t0, 5, 5, 5, 0, 0);  // no champ select yet
  EXPECT_EQ(r.Ratings(), TeamReadinessMetric{});

  r.Phase("ChampSelect", t0);
  r.ObserveRatings(t0 + 1s, 5, 4, 0, 1, 3);
  r.ObserveRatings(t0 + 2500ms, 5, 4, 2, 1, 1);
  r.ObserveRatings(t0 + 4s, 5, 5, 4, 1, 0);  // the first rating stays the one noted
  EXPECT_EQ(r.Ratings(), (TeamReadinessMetric{1, 1, 0, 2500, 5, 5, 4, 1, 0}));

  r.Phase("GameStart", t0 + 5s);
  r.ObserveRatings(t0 + 6s, 1, 1, 1, 1, 1);  // ignored
  EXPECT_EQ(r.Ratings(), (TeamReadinessMetric{1, 1, 1, 2500, 5, 5, 4, 1, 0}));

  // A new champ select clears the last counts and the first-rated time.
  r.Phase("ChampSelect", t0 + 10s);
  EXPECT_EQ(r.Ratings(), (TeamReadinessMetric{2, 1, 1, std::nullopt, 0, 0, 0, 0, 0}));
}

TEST(ReadinessTest, ResetEndsAndRestartsMeasurement) {
  Readiness r;
  r.Phase("ChampSelect", t0);
  r.Reset();
  EXPECT_EQ(r.Snapshot().abandoned, 1u);
  EXPECT_FALSE(r.Snapshot().pending);
  EXPECT_EQ(r.Ratings().exited, 1u);
  r.Reset();  // nothing running: nothing counted
  EXPECT_EQ(r.Snapshot().abandoned, 1u);
  r.Phase("ChampSelect", t0 + 1s);  // same name as before the reset, still a new one
  EXPECT_EQ(r.Snapshot().started, 2u);
  EXPECT_TRUE(r.Snapshot().pending);
  r.First(t0 + 1s + 250ms, t0 + 1s);
  EXPECT_EQ(r.Snapshot().lastMs, 250);
}

TEST(ReadinessTest, Json) {
  EXPECT_EQ(json::Dump(ToJson(ReadinessMetric{})),
            R"({"started":0,"completed":0,"abandoned":0,"preexistingResults":0,)"
            R"("lastMs":null,"maxMs":null,"pending":false})");
  EXPECT_EQ(json::Dump(ToJson(ReadinessMetric{4, 3, 1, 2, 850, 1200, true})),
            R"({"started":4,"completed":3,"abandoned":1,"preexistingResults":2,)"
            R"("lastMs":850,"maxMs":1200,"pending":true})");
  EXPECT_EQ(json::Dump(ToJson(TeamReadinessMetric{})),
            R"({"started":0,"firstRated":0,"exited":0,"lastFirstRatedMs":null,)"
            R"("lastVisible":0,"lastKnown":0,"lastRated":0,"lastInsufficient":0,)"
            R"("lastReading":0})");
  EXPECT_EQ(json::Dump(ToJson(TeamReadinessMetric{3, 2, 2, 4100, 5, 4, 3, 1, 0})),
            R"({"started":3,"firstRated":2,"exited":2,"lastFirstRatedMs":4100,)"
            R"("lastVisible":5,"lastKnown":4,"lastRated":3,"lastInsufficient":1,)"
            R"("lastReading":0})");
}

}  // namespace
}  // namespace mq::diagnostics
