#include "engine/preparation.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/session.h"

namespace mq::engine {
namespace {

const WallTime kNow{std::chrono::seconds(1767225600)};

core::Participant Row(std::string puuid, uint64_t connection = 7) {
  core::Participant p;
  p.key = puuid;
  p.puuid = std::move(puuid);
  p.connectionId = connection;
  return p;
}

core::Participant Settled(std::string puuid) {
  core::Participant p = Row(std::move(puuid));
  p.historyState = std::string(core::kHistoryReady);
  p.historyMeta.fetchedAt = kNow - std::chrono::minutes(1);
  return p;
}

// The order the worker takes its history targets in: fewer attempts first, then the
// preferred player, then the roster; rows that need no read, or may not be read, never.
TEST(PreparationStateTest, NextHistoryTakesFewerAttemptsThenThePreferredThenTheRoster) {
  struct Case {
    const char* name;
    std::vector<core::Participant> rows;
    std::vector<std::string> claimed;  // one attempt each, before the pick
    std::string preferred;
    std::string want;  // "" for none
  };
  const std::vector<Case> cases = {
      {"roster order among equals", {Row("a"), Row("b"), Row("c")}, {}, "", "a"},
      {"fewer attempts first", {Row("a"), Row("b"), Row("c")}, {"a", "b"}, "", "c"},
      {"preferred among equal attempts", {Row("a"), Row("b"), Row("c")}, {}, "c", "c"},
      {"attempts before preference", {Row("a"), Row("b"), Row("c")}, {"c"}, "c", "a"},
      {"roster order after the preferred", {Row("a"), Row("b"), Row("c")}, {"a"}, "", "b"},
      {"settled, foreign and unknown rows are skipped",
       {Settled("a"), Row("b", 6), Row("0"), Row("d")},
       {},
       "",
       "d"},
      {"nothing left", {Settled("a"), Row("b", 6)}, {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparationState state;
    state.Reset();
    if (!c.preferred.empty()) state.Prioritize(c.preferred);
    for (const std::string& puuid : c.claimed) {
      // The token after one reset.
      ASSERT_TRUE(state.ClaimHistory(1, puuid));
    }
    const core::Participant got = state.NextHistory(c.rows, 7, kNow);
    EXPECT_EQ(got.puuid, c.want);
  }
}

TEST(PreparationStateTest, NextHistoryStopsAtTheAttemptLimit) {
  PreparationState state;
  state.Reset();
  for (int i = 0; i < kPreparationAttempts; ++i) ASSERT_TRUE(state.ClaimHistory(1, "a"));
  EXPECT_EQ(state.NextHistory({Row("a")}, 7, kNow).puuid, "");
  EXPECT_EQ(state.NextHistory({Row("a"), Row("b")}, 7, kNow).puuid, "b");
}

}  // namespace
}  // namespace mq::engine
