/*
 * Runs the match-detail parser over one canonical JSON game and over edited copies of it, and
 * checks teamShare on hand-built players. fixture() reads the document from disk on each call, an
 * edit changes that copy in memory, and parse() serializes it to text again, so no case sees
 * another's edit. The clock is pinned by now(), except in the two malformed-text checks, which
 * call the overload without a time. errorText() turns a result into a string that is empty on
 * success, so one comparison covers accepted and rejected documents alike.
 */
#include "core/match_detail_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace mq::core {
namespace {

using nlohmann::json;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Optional;

// Larger than 32 bits can hold, so an id narrowed on its way through the parser would fail the
// gameId checks.
constexpr std::int64_t kGame = 7100000001;
constexpr std::string_view kTarget = "puuid-03";

// The path hangs off __FILE__, so the source tree must be readable where the compiler saw it. A
// missing file leaves the text empty, and json::parse then throws, which fails the test.
json fixture() {
  std::filesystem::path p =
      std::filesystem::path(__FILE__).parent_path() / "testdata" / "detail_canonical.json";
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return json::parse(s.str());
}

WallTime now() { return WallTime(std::chrono::seconds(1765800000)); }  // December 2025

// Edits must leave valid UTF-8 in every string, because dump() throws on anything else.
Result<MatchDetail> parse(const json& doc, std::int64_t game = kGame,
                          std::string_view target = kTarget) {
  return ParseMatchDetail(doc.dump(), game, target, now());
}

// The case table depends on the empty text for success: it writes "" as the wanted text of an
// accepted document.
std::string errorText(const Result<MatchDetail>& r) { return r.ok() ? "" : r.error().Text(); }

TEST(MatchDetailParser, CanonicalGame) {
  Result<MatchDetail> r = parse(fixture());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const MatchDetail& d = *r;
  EXPECT_EQ(d.gameId, kGame);
  EXPECT_EQ(d.connectionId, 0u);
  EXPECT_FALSE(d.partial);
  EXPECT_EQ(d.fetchedAt, now());
  EXPECT_EQ(d.mapId, 11);

  std::vector<std::string> names;
  std::vector<int> ids;
  for (const MatchPlayer& p : d.players) {
    names.push_back(p.displayName);
    ids.push_back(p.participantId);
  }
  EXPECT_THAT(ids, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  EXPECT_THAT(names,
              ElementsAre("One#HN1", "Two#HN1", "Target#HN1", "Four#HN1", "Five#HN1", "Six#HN1",
                          "玩家 7（身份未提供）", "Eighth#HN1", "Nine", "Ten#HN1"));
  for (const MatchPlayer& p : d.players) EXPECT_EQ(p.target, p.participantId == 3);

  // Shares of the team's totals: team 100 damage 100000, gold 50000, kills 16; team 200
  // damage 80000, gold 44000, kills 12.
  const double damage[] = {20, 10, 30, 15, 25, 22.5, 27.5, 32.5, 17.5, 0};
  // The quotients keep exact fractions: 9000 of 44000 gold is 900 / 44, about 20.45 percent.
  const double gold[] = {20,         16,         24,          18,         22,
                         900 / 44.0, 950 / 44.0, 1050 / 44.0, 800 / 44.0, 700 / 44.0};
  // Assists count here, so a team's values do not add up to 100. Player 3 has 6 kills, yet 75
  // percent of 16 team kills means 12 kills and assists together.
  const double kp[] = {50,         75,         75,         81.25,      50,
                       700 / 12.0, 800 / 12.0, 800 / 12.0, 700 / 12.0, 1000 / 12.0};
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_THAT(d.players[i].damageShare, Optional(DoubleNear(damage[i], 1e-9)));
    EXPECT_THAT(d.players[i].goldShare, Optional(DoubleNear(gold[i], 1e-9)));
    EXPECT_THAT(d.players[i].participation, Optional(DoubleNear(kp[i], 1e-9)));
    // The share is held twice, on the player and in the summary, and both copies must agree.
    EXPECT_EQ(d.players[i].summary.participation, d.players[i].participation);
    EXPECT_TRUE(d.players[i].summary.roster.empty());
    EXPECT_TRUE(d.players[i].summary.performance.has_value());
  }

  // Index 2 is participant 3, the target, given the id order checked above.
  const Match& s = d.players[2].summary;
  EXPECT_EQ(s.gameId, kGame);
  EXPECT_EQ(s.championId, 103);
  EXPECT_EQ(s.kills, 6);
  EXPECT_EQ(s.gold, 12000);
  EXPECT_EQ(s.cs, 222);
  EXPECT_EQ(s.spell2, 14);
  EXPECT_EQ(s.position, "MIDDLE");
  EXPECT_EQ(s.playedAt, WallTime(std::chrono::seconds(1700000000)));
  EXPECT_THAT(s.runeIds, ElementsAre(8112, 8139, 8138, 8135, 8347, 8410));
  EXPECT_THAT(s.runeShards, ElementsAre(5008, 5008, 5011));
  EXPECT_EQ(s.items[6], 3363);

  // Team 100 takes its direct fields (towers 9, not the objectives' 99) and the horde count
  // from objectives; team 200 has only objectives. Team 300 and the repeated 100 are ignored.
  ASSERT_EQ(d.teams.size(), 2u);
  EXPECT_EQ(d.teams[0], (MatchTeam{100, 9, 3, 1, 2, 1, 3}));
  EXPECT_EQ(d.teams[1], (MatchTeam{200, 4, 1, 0, 0, 0, 3}));
}

// One edit of the canonical document and its outcome. `want` is the full error text, or empty when
// the document must still parse; `check` runs only in that second case, so rejected cases leave it
// out.
struct EditCase {
  const char* name;
  std::function<void(json&)> edit;
  std::string_view want;
  std::function<void(const MatchDetail&)> check = nullptr;
};

TEST(MatchDetailParser, EditedDocuments) {
  // Finds by position, not by the stored id, so it still reaches the same entry after an edit has
  // changed participantId. The explicit json& return type matters: without it the lambda would
  // return a copy and the edits would be lost.
  auto participant = [](json& d, int id) -> json& { return d["participants"][id - 1]; };
  const std::vector<EditCase> cases = {
      {"another game's document", [](json& d) { d["gameId"] = kGame + 1; }, kDetailDocumentInvalid},
      {"65 participants",
       [](json& d) {
         // Ten players plus ids 11 to 65 make 65, one above kDetailMaxParticipants.
         for (int i = 11; i <= 65; ++i) d["participants"].push_back({{"participantId", i}});
       },
       kDetailDocumentInvalid},
      {"64 participants",
       [](json& d) {
         // Ten plus 54 is exactly the limit, which is still accepted. The added entries hold
         // nothing but an id, and the detail is marked partial.
         for (int i = 11; i <= 64; ++i) d["participants"].push_back({{"participantId", i}});
       },
       "", [](const MatchDetail& d) { EXPECT_TRUE(d.partial); }},
      {"no participants", [](json& d) { d["participants"] = json::array(); },
       kDetailDocumentInvalid},
      {"participants missing", [](json& d) { d.erase("participants"); }, kDetailDocumentInvalid},
      {"queue as text", [](json& d) { d["queueId"] = "420"; }, kDetailDocumentInvalid},
      {"teams not a list", [](json& d) { d["teams"] = json::object(); }, kDetailDocumentInvalid},
      {"objective entry not an object", [](json& d) { d["teams"][0]["objectives"]["atakhan"] = 1; },
       kDetailDocumentInvalid},
      {"identity of the wrong shape", [](json& d) { d["participantIdentities"][0]["player"] = 5; },
       kDetailDocumentInvalid},
      {"repeated participant id", [&](json& d) { participant(d, 4)["participantId"] = 3; },
       kDetailParticipantIdInvalid},
      {"participant id 0 has no fall-back",
       [&](json& d) {
         // A 0 that is present is final: the usable 4 in stats does not replace it.
         participant(d, 4)["participantId"] = 0;
         participant(d, 4)["stats"]["participantId"] = 4;
       },
       kDetailParticipantIdInvalid},
      {"participant that does not decode",
       [&](json& d) { participant(d, 4)["stats"]["kills"] = "1"; }, kDetailParticipantIdInvalid},
      {"target missing", [&](json& d) { participant(d, 3)["puuid"] = "puuid-33"; },
       kDetailTargetNotUnique},
      {"target by PUUID and through another's identity",
       [&](json& d) {
         // With its own PUUID blank, player 7 takes the one from its identity. Players 3 and 7
         // then both match the target, and two matches are as wrong as none.
         participant(d, 7)["puuid"] = "";
         d["participantIdentities"].push_back(
             {{"participantId", 7}, {"player", {{"puuid", kTarget}}}});
       },
       kDetailTargetNotUnique},
      {"an identity of another usable PUUID is not used",
       [&](json& d) {
         // Here player 7 keeps its own PUUID, which contradicts the identity, so neither the
         // target match nor the name X#Y may come from that identity.
         d["participantIdentities"].push_back(
             {{"participantId", 7},
              {"player", {{"puuid", kTarget}, {"gameName", "X"}, {"tagLine", "Y"}}}});
       },
       "",
       [](const MatchDetail& d) {
         EXPECT_FALSE(d.players[6].target);
         EXPECT_EQ(d.players[6].displayName, "玩家 7（身份未提供）");
       }},
      {"target only through its identity, whose Riot ID wins",
       [&](json& d) {
         // The blank PUUID makes the identity the only link to the target. Its name must then
         // replace Target#HN1, the one shown for the unedited document.
         participant(d, 3)["puuid"] = "";
         d["participantIdentities"].push_back(
             {{"participantId", 3},
              {"player", {{"puuid", kTarget}, {"gameName", "Via"}, {"tagLine", "Id"}}}});
       },
       "",
       [](const MatchDetail& d) {
         EXPECT_TRUE(d.players[2].target);
         EXPECT_EQ(d.players[2].displayName, "Via#Id");
       }},
      {"direction controls leave every shown name, as in the live rooms",
       [&](json& d) {
         // U+202E makes the text after it display right to left, so this name would appear as
         // "02exe.png".
         participant(d, 1)["riotIdGameName"] = "\u202Egnp.exe20";
         participant(d, 1)["riotIdTagline"] = "HN148";
         // Blanking the PUUID routes player 3's name through the identity, so the removal of
         // controls is checked on that path too.
         participant(d, 3)["puuid"] = "";
         d["participantIdentities"].push_back(
             {{"participantId", 3},
              {"player",
               {{"puuid", kTarget}, {"gameName", "\u2067Via\u2069"}, {"tagLine", "\u200FId"}}}});
       },
       "",
       [](const MatchDetail& d) {
         EXPECT_EQ(d.players[0].displayName, "gnp.exe20#HN148");
         EXPECT_EQ(d.players[2].displayName, "Via#Id");
       }},
      {"6 against 4", [&](json& d) { participant(d, 6)["teamId"] = 100; }, "",
       [](const MatchDetail& d) {
         // Uneven teams cost every player all shares, even though no metric is missing; the
         // objective counts of both teams stay.
         EXPECT_TRUE(d.partial);
         for (const MatchPlayer& p : d.players) {
           // The operands are optionals, so this tests presence: a share of 0 would fail it as
           // well.
           EXPECT_FALSE(p.damageShare || p.goldShare || p.participation || p.summary.participation);
         }
         EXPECT_EQ(d.teams.size(), 2u);
       }},
      {"a teammate without damage",
       [&](json& d) { participant(d, 2)["stats"].erase("totalDamageDealtToChampions"); }, "",
       [](const MatchDetail& d) {
         // One missing value spoils the sum for all five teammates, including those with damage of
         // their own. The other team and the gold shares use separate sums and are unaffected.
         for (int i = 0; i < 5; ++i) EXPECT_FALSE(d.players[i].damageShare.has_value());
         EXPECT_TRUE(d.players[5].damageShare.has_value());
         EXPECT_TRUE(d.players[0].goldShare.has_value());
       }},
      {"a player without assists has no participation",
       [&](json& d) { participant(d, 1)["stats"].erase("assists"); }, "",
       [](const MatchDetail& d) {
         // Only the player's own value needs assists. The team's sum is made of kills, so the
         // teammates keep their participation.
         EXPECT_FALSE(d.players[0].participation.has_value());
         EXPECT_TRUE(d.players[1].participation.has_value());
       }},
      {"a team whose kills are 0",
       [&](json& d) {
         // Assists are left in place, so it is the zero sum that removes the share.
         for (int id = 6; id <= 10; ++id) participant(d, id)["stats"]["kills"] = 0;
       },
       "", [](const MatchDetail& d) { EXPECT_FALSE(d.players[5].participation.has_value()); }},
      {"towers from objectives when the direct field is absent",
       [](json& d) {
         // Both edits are needed: while towerKills is present its 9 wins, and the new 7 differs
         // from the fixture's 99.
         d["teams"][0].erase("towerKills");
         d["teams"][0]["objectives"]["tower"]["kills"] = 7;
       },
       "", [](const MatchDetail& d) { EXPECT_EQ(d.teams[0].towers, 7); }},
      {"a negative direct field leaves the count absent",
       [](json& d) { d["teams"][0]["towerKills"] = -1; }, "",
       [](const MatchDetail& d) { EXPECT_FALSE(d.teams[0].towers.has_value()); }},
      {"map 0 is absent", [](json& d) { d["mapId"] = 0; }, "",
       [](const MatchDetail& d) { EXPECT_FALSE(d.mapId.has_value()); }},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, since the edits modify the document in place.
    json doc = fixture();
    c.edit(doc);
    Result<MatchDetail> r = parse(doc);
    EXPECT_EQ(errorText(r), c.want);
    // EXPECT_EQ does not stop the loop, so ok() must be tested before the result is dereferenced.
    if (r.ok() && c.check) c.check(*r);
  }
}

TEST(MatchDetailParser, RequestChecks) {
  EXPECT_EQ(errorText(parse(fixture(), 0)), kDetailDocumentInvalid);
  // An unusable target is refused with the document text, not with the not-unique text that a
  // well-formed but absent PUUID gets.
  EXPECT_EQ(errorText(parse(fixture(), kGame, " 0 ")), kDetailDocumentInvalid);
  EXPECT_EQ(errorText(ParseMatchDetail("{\"gameId\":", kGame, kTarget)), kDetailDocumentInvalid);
  // Valid JSON whose root is not an object, unlike the truncated text above.
  EXPECT_EQ(errorText(ParseMatchDetail("[]", kGame, kTarget)), kDetailDocumentInvalid);
}

TEST(MatchDetailParser, TeamShare) {
  std::vector<MatchPlayer> players(3);
  players[0].teamId = players[1].teamId = 100;
  // This player never gets any gold, which makes team 200 the team with a missing metric.
  players[2].teamId = 200;
  players[0].summary.gold = 300;
  players[1].summary.gold = 100;
  auto gold = [](const Match& m) { return m.gold; };
  // 300 of 300 + 100 is 75 percent; team 200 stays out of the sum.
  EXPECT_THAT(teamShare(players, 100, 300, gold), Optional(75.0));
  EXPECT_FALSE(teamShare(players, 100, std::nullopt, gold));
  EXPECT_FALSE(teamShare(players, 100, 500, gold));  // above the team's total
  EXPECT_FALSE(teamShare(players, 200, 0, gold));    // a member lacks the metric
  // With both at 0 the value is not above the total, so only the rule that the sum be positive can
  // reject it.
  players[0].summary.gold = 0;
  players[1].summary.gold = 0;
  EXPECT_FALSE(teamShare(players, 100, 0, gold));  // total 0
}

}  // namespace
}  // namespace mq::core
