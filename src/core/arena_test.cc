/*
 * Tests Arena handling at three levels: edited copies of one fixture run through ParseHistory,
 * regional identity pairing called directly, and the placement aggregate on hand-built matches.
 * The edited records separate two outcomes, a placement that survives without its team count and
 * no Arena result at all. Most failing edits keep the rest of the record consistent, so that the
 * intended check is the one that rejects it.
 */
#include "core/arena.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/history_parser.h"
#include "core/testdata/history_fixtures.h"

namespace mq::core {
namespace {

using nlohmann::json;
using testdata::kArenaHistory;
using testdata::kArenaTarget;

// A fixed time passed to the parser, so results do not depend on when the test runs.
const WallTime kNow{std::chrono::seconds(1767225600)};

json arenaDoc() { return json::parse(kArenaHistory); }
// Returns a reference into doc, so edits change the document itself and doc must outlive it.
json& record(json& doc) { return doc["games"]["games"][0]; }
// Finds a player by position, which holds only while the participants are in id order from 1.
// Erasing an entry would shift those after it, so the cases erase just the last one.
json& stats(json& r, int id) { return r["participants"][id - 1]["stats"]; }

// The fixture's subteams 1..8 placed 4, 7, 2, 5, 8, 3, 6, 1; the target (5) is in subteam 3.
TEST(ArenaTest, PlacementsOfEditedArenaRecords) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    // Absent means no Arena result. ArenaResult{2, std::nullopt} means that the placement is kept
    // but the roster could not prove a team count.
    std::optional<ArenaResult> want;
  };
  const Case cases[] = {
      {"8 verified subteams", [](json&) {}, ArenaResult{2, 8}},
      {"map id absent", [](json& r) { r.erase("mapId"); }, ArenaResult{2, 8}},
      {"map id 0", [](json& r) { r["mapId"] = 0; }, ArenaResult{2, 8}},
      {"queue 1710", [](json& r) { r["queueId"] = 1710; }, ArenaResult{2, 8}},
      {"one identity missing: no team count", [](json& r) { r["participantIdentities"].erase(15); },
       ArenaResult{2, std::nullopt}},
      {"an identity with another PUUID than its participant",
       [](json& r) {
         // Participant 1 keeps its own PUUID, so the identity with the same id now contradicts it.
         r["participantIdentities"][0]["player"]["puuid"] = "9a7e5c31-2222-4d6f-8b1a-0000000000aa";
       },
       ArenaResult{2, std::nullopt}},
      {"two identities sharing a PUUID",
       [](json& r) {
         r["participantIdentities"][1]["player"]["puuid"] =
             r["participantIdentities"][0]["player"]["puuid"];
         // Without their own PUUIDs the two participants cannot contradict the identities, which
         // leaves the repeated PUUID as the only reason to reject.
         r["participants"][0].erase("puuid");
         r["participants"][1].erase("puuid");
       },
       ArenaResult{2, std::nullopt}},
      {"a subteam of three",
       [](json& r) {
         // Player 16 also takes subteam 1's place, 4, so the members agree and only the sizes are
         // wrong: three in subteam 1, one in subteam 8.
         stats(r, 16)["playerSubteamId"] = 1;
         stats(r, 16)["subteamPlacement"] = 4;
       },
       ArenaResult{2, std::nullopt}},
      {"two subteams both placed 3",
       [](json& r) {
         // Players 1 and 2 form subteam 1, and subteam 6 already holds place 3. Changing both
         // keeps the teammates in agreement, so the clash is between subteams.
         stats(r, 1)["subteamPlacement"] = 3;
         stats(r, 2)["subteamPlacement"] = 3;
       },
       ArenaResult{2, std::nullopt}},
      {"a placement beyond the number of subteams",
       [](json& r) {
         // Place 9 is within 1..32 but exceeds the 8 subteams, so the limit by team count is what
         // rejects it.
         stats(r, 15)["subteamPlacement"] = 9;
         stats(r, 16)["subteamPlacement"] = 9;
       },
       ArenaResult{2, std::nullopt}},
      {"a broken participant elsewhere", [](json& r) { stats(r, 9)["kills"] = true; },
       ArenaResult{2, std::nullopt}},
      {"odd number of players",
       [](json& r) {
         // Both lists shrink to 15, so their lengths still match and the even-number check
         // decides.
         r["participants"].erase(15);
         r["participantIdentities"].erase(15);
       },
       ArenaResult{2, std::nullopt}},
      {"a teammate reporting another place", [](json& r) { stats(r, 6)["subteamPlacement"] = 3; },
       std::nullopt},
      {"target placement 0",
       [](json& r) {
         // The teammate changes too, so the two still agree and the range check alone drops the
         // placement.
         stats(r, 5)["subteamPlacement"] = 0;
         stats(r, 6)["subteamPlacement"] = 0;
       },
       std::nullopt},
      {"target placement 33",
       [](json& r) {
         // One past the upper limit of 32, again with the teammate in agreement.
         stats(r, 5)["subteamPlacement"] = 33;
         stats(r, 6)["subteamPlacement"] = 33;
       },
       std::nullopt},
      {"target placement missing", [](json& r) { stats(r, 5).erase("subteamPlacement"); },
       std::nullopt},
      {"queue 1700 on map 11", [](json& r) { r["mapId"] = 11; }, std::nullopt},
      {"not an Arena queue",
       [](json& r) {
         r["queueId"] = 450;
         r["mapId"] = 12;
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = arenaDoc();
    c.edit(record(doc));
    ParsedHistory got = ParseHistory(doc.dump(), kArenaTarget, kNow);
    ASSERT_TRUE(got.ok()) << got.error.Text();
    // The edits may cost the Arena result but never the match: a damaged teammate or roster must
    // not remove the target's game from the history.
    ASSERT_EQ(got.history.matches.size(), 1u);
    EXPECT_EQ(got.history.matches[0].arena, c.want);
  }
}

TEST(ArenaTest, ArenaMatchesCarryNoRosterAndNoScore) {
  ParsedHistory got = ParseHistory(kArenaHistory, kArenaTarget, kNow);
  ASSERT_EQ(got.history.matches.size(), 1u);
  const Match& m = got.history.matches[0];
  // historyPeers returns before building anything for an Arena queue, so both the roster and the
  // participation stay empty.
  EXPECT_TRUE(m.roster.empty());
  EXPECT_FALSE(m.participation);
  EXPECT_FALSE(m.performance);
  EXPECT_EQ(m.win, true);
  EXPECT_EQ(m.mapId, 30);
}

TEST(ArenaTest, RegionalIdentitiesPairParticipantsWithTheListedPUUIDs) {
  json doc = arenaDoc();
  const json parts = record(doc)["participants"];
  std::vector<json> raw(parts.begin(), parts.end());
  std::vector<std::string> expected;
  for (const json& p : parts) expected.push_back(p["puuid"]);
  // The metadata's order need not be the participants'.
  std::vector<std::string> shuffled(expected.rbegin(), expected.rend());

  // The expected list is reversed, so pairing by index would fail. The result follows the
  // participants' order, which puts id 5 at index 4.
  std::optional<std::vector<HistoryIdentity>> ids = sgpArenaIdentities(raw, shuffled);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 16u);
  EXPECT_EQ((*ids)[4].participantId, 5);
  EXPECT_EQ((*ids)[4].puuid, kArenaTarget);
  // Only the id and PUUID are filled in; names keep their defaults.
  EXPECT_EQ((*ids)[4].gameName, "");

  struct Case {
    const char* name;
    std::function<void(std::vector<json>&, std::vector<std::string>&)> edit;
  };
  const Case broken[] = {
      {"empty list",
       [](auto& p, auto& e) {
         // Clearing both keeps the sizes equal, so the check for an empty list is what rejects.
         p.clear();
         e.clear();
       }},
      {"a PUUID missing from the metadata", [](auto&, auto& e) { e.pop_back(); }},
      {"a repeated expected PUUID", [](auto&, auto& e) { e[1] = e[0]; }},
      {"an unusable expected PUUID", [](auto&, auto& e) { e[3] = "0"; }},
      {"a participant not listed", [](auto& p, auto&) { p[2]["puuid"] = "stranger"; }},
      {"a repeated participant id", [](auto& p, auto&) { p[2]["participantId"] = 2; }},
      {"a participant id of 0", [](auto& p, auto&) { p[2]["participantId"] = 0; }},
      {"a participant that does not decode", [](auto& p, auto&) { p[2] = json::array(); }},
      {"more than 64",
       [](auto& p, auto& e) {
         // Adds 49 matching entries to both lists, ids 17 to 65, for 65 in total. They pair up
         // perfectly, so only the limit of 64 fails.
         for (int i = 17; i <= 65; ++i) {
           json extra = p[0];
           extra["participantId"] = i;
           extra["puuid"] = "extra-" + std::to_string(i);
           p.push_back(extra);
           e.push_back("extra-" + std::to_string(i));
         }
       }},
  };
  for (const Case& c : broken) {
    // Fresh copies for each case, so that one edit cannot leak into the next.
    std::vector<json> p = raw;
    std::vector<std::string> e = expected;
    c.edit(p, e);
    EXPECT_FALSE(sgpArenaIdentities(p, e)) << c.name;
  }
}

Match arenaMatch(std::optional<ArenaResult> arena, std::optional<int> mapId = 30) {
  Match m;
  m.queueId = 1700;
  m.mapId = mapId;
  m.arena = arena;
  return m;
}

TEST(ArenaTest, CalculateArenaStats) {
  Match ranked;
  ranked.queueId = 420;
  EXPECT_FALSE(CalculateArenaStats({ranked, ranked}));
  EXPECT_FALSE(CalculateArenaStats({}));

  // One Arena match without a result is enough to get a value, with all its counts at zero.
  std::optional<ArenaStats> empty = CalculateArenaStats({ranked, arenaMatch(std::nullopt)});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ArenaStats{});

  // Of the ten Arena matches five count, with places 4, 5, 3, 1 and 1; the other five each break
  // one rule.
  std::optional<ArenaStats> s = CalculateArenaStats({
      arenaMatch(ArenaResult{4, 8}),                // top half
      arenaMatch(ArenaResult{5, 8}),                // not top half
      arenaMatch(ArenaResult{3, 7}),                // 7 / 2 = 3: top half
      arenaMatch(ArenaResult{1, std::nullopt}),     // no team count: placement only
      arenaMatch(ArenaResult{2, 1}),                // team count below 2: skipped
      arenaMatch(ArenaResult{6, 5}),                // team count below the place: skipped
      arenaMatch(ArenaResult{2, 33}),               // team count above 32: skipped
      arenaMatch(ArenaResult{0, 8}),                // invalid place: skipped
      arenaMatch(ArenaResult{1, 8}, 11),            // another map: skipped
      arenaMatch(ArenaResult{1, 8}, std::nullopt),  // no map: counts, first
      ranked,
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->placementGames, 5);
  EXPECT_EQ(s->firstPlaces, 2);
  // The places add up to 14, so the average is 2.8.
  EXPECT_DOUBLE_EQ(*s->averagePlace, (4 + 5 + 3 + 1 + 1) / 5.0);
  EXPECT_DOUBLE_EQ(*s->firstPlaceRate, 40.0);
  // Four, not five: the match without a team count has no half to compare with. Three of the four
  // are in the top half, hence 75.
  EXPECT_EQ(s->topHalfGames, 4);
  EXPECT_EQ(s->topHalf, 3);
  EXPECT_DOUBLE_EQ(*s->topHalfRate, 75.0);
}

}  // namespace
}  // namespace mq::core
