/*
 * Checks the cache through its public operations, using rows built by Row and times passed in by
 * hand, so no test waits for a clock. The tests fill maps exactly to their capacity and then write
 * once more, which shows both the last accepted entry and the flush. The others check which facts
 * survive a merge within one connection and which are lost when the connection number changes.
 */
#include "engine/player_cache.h"

#include <gtest/gtest.h>

#include "core/identity.h"

namespace mq::engine {
namespace {

// Sets a team rating on purpose, so that a test can see the cache strip it.
core::Participant Row(std::string puuid, std::string name, uint64_t connection = 1) {
  core::Participant p = core::NewParticipant();
  p.puuid = puuid;
  p.key = std::move(puuid);
  p.displayName = std::move(name);
  p.connectionId = connection;
  p.teamRating = std::make_shared<core::TeamRating>();
  return p;
}

TEST(PlayerCacheTest, CapacityFlushesPlayersAndAliasesTogether) {
  PlayerCache cache;
  for (int i = 0; i < 64; ++i)
    cache.Remember(Row("p" + std::to_string(i), "N#" + std::to_string(i)));
  EXPECT_EQ(cache.Size(), 64u);
  // An already present player at capacity also empties the map first.
  cache.Remember(Row("p3", "Again#3"));
  // The 64 entries are cleared although p3 is among them, and only the new p3 is written back.
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_FALSE(cache.ByAlias("n#0").has_value());
  EXPECT_TRUE(cache.ByAlias("again#3").has_value());
  // Together with p3 these 63 rows make 64, so the next write, "new", is the one that flushes.
  for (int i = 0; i < 63; ++i) cache.Remember(Row("q" + std::to_string(i), ""));
  cache.Remember(Row("new", "New#1"));
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_TRUE(cache.Player("new").has_value());
  EXPECT_FALSE(cache.Player("q0").has_value());
}

TEST(PlayerCacheTest, NameRulesAliasesAndTeamRating) {
  PlayerCache cache;
  core::Participant stored = cache.Remember(Row("a", "Alice#CN1"));
  EXPECT_FALSE(stored.teamRating);
  EXPECT_EQ(cache.ByAlias("alice#cn1")->puuid, "a");
  // A placeholder over a real name of the same connection keeps the name ...
  EXPECT_EQ(cache.Remember(Row("a", std::string(core::kProfileLoading))).displayName, "Alice#CN1");
  // ... of another connection it does not.
  EXPECT_EQ(cache.Remember(Row("a", std::string(core::kProfileLoading), 2)).displayName,
            core::kProfileLoading);
  // A name that is not a Riot ID adds no alias.
  cache.Remember(Row("b", "no tag"));
  EXPECT_FALSE(cache.ByAlias("no tag").has_value());
  EXPECT_FALSE(cache.ByAlias("").has_value());
}

TEST(PlayerCacheTest, RestoreKeepsWhatTheSameConnectionKnewAndIsBounded) {
  PlayerCache cache;
  core::Participant known = Row("a", "Alice#CN1");
  known.profile = std::make_shared<core::Profile>();
  known.privacyState = "public";
  known.scout = std::make_shared<core::ScoutReport>();
  cache.Remember(known);

  // An empty name counts as a placeholder, and the row has no profile or report, so each of them
  // must come from the stored entry.
  cache.RestorePlayer(Row("a", ""));
  auto got = cache.Player("a");
  EXPECT_EQ(got->displayName, "Alice#CN1");
  EXPECT_EQ(got->profile, known.profile);
  EXPECT_EQ(got->privacyState, "public");
  EXPECT_EQ(got->scout, known.scout);
  EXPECT_FALSE(got->teamRating);

  // Connection 2 differs from the stored 1, so nothing is carried over and the empty name stands.
  cache.RestorePlayer(Row("a", "", 2));
  got = cache.Player("a");
  EXPECT_EQ(got->displayName, "");
  EXPECT_FALSE(got->profile);

  // Restoring past twice the capacity starts afresh instead of growing without bound.
  for (size_t i = 0; i < kRestoredPlayers; ++i)
    cache.RestorePlayer(Row("r" + std::to_string(i), ""));
  // The map starts with "a": r0 to r126 bring it to 128 entries, and r127 clears it and remains
  // alone.
  EXPECT_LE(cache.Size(), kRestoredPlayers);
}

TEST(PlayerCacheTest, ProfileCooldownDetailsTimelinesAndReset) {
  PlayerCache cache;
  WallTime t0 = WallTime{} + std::chrono::hours(1000);
  cache.MarkProfileAttempt("k", t0);
  EXPECT_TRUE(cache.ProfileCooling("k", t0 + std::chrono::seconds(29)));
  EXPECT_FALSE(cache.ProfileCooling("k", t0 + std::chrono::seconds(30)));
  EXPECT_FALSE(cache.ProfileCooling("other", t0));

  for (int i = 0; i < 8; ++i) {
    core::MatchTimeline tl;
    core::MatchDetail d;
    cache.RememberTimeline("g" + std::to_string(i), tl, d);
  }
  // The ninth timeline exceeds the capacity of 8 and flushes g0 to g7, while the details hold only
  // 9 of their 32 entries and keep g0.
  cache.RememberTimeline("g8", {}, {});
  EXPECT_FALSE(cache.AnalysisFor("g0").timeline.has_value());
  EXPECT_TRUE(cache.AnalysisFor("g0").detail.has_value());  // details hold 32
  EXPECT_TRUE(cache.AnalysisFor("g8").timeline.has_value());

  cache.Remember(Row("a", "Alice#CN1"));
  cache.RememberDetail("d", {});
  cache.Reset();
  EXPECT_FALSE(cache.Player("a").has_value());
  EXPECT_FALSE(cache.ByAlias("alice#cn1").has_value());
  EXPECT_FALSE(cache.Detail("d").has_value());
  EXPECT_FALSE(cache.AnalysisFor("g8").timeline.has_value());
  // At t0 the cooldown would still be running, so a false answer proves that Reset dropped it.
  EXPECT_FALSE(cache.ProfileCooling("k", t0));
}

}  // namespace
}  // namespace mq::engine
