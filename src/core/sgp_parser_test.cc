/*
 * Exercises the regional parsers with JSON fixtures that are loaded, edited in memory, dumped back
 * to text and parsed. Tables of edits pair each broken document with the exact error text wanted,
 * which also pins the order in which the parsers make their checks. For history pages, a second
 * route through normalizeSGPGame and the client-format parser serves as the reference that direct
 * parsing must match. A fixed clock value goes to the history and detail parsers, so results do
 * not depend on when the tests run.
 */
#include "core/sgp_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/testdata/limit_documents.h"
#include "core/timeline_parser.h"

namespace mq::core {
namespace {

using nlohmann::json;

constexpr std::string_view kPlatform = "HN1";
constexpr std::string_view kTarget = "puuid-03";
// Together with kPlatform this forms the match id "HN1_7100000001" that matchIdOf builds and the
// record metadata has to equal.
constexpr std::int64_t kGame = 7100000001;

// Locates testdata beside this source through __FILE__, so the source tree has to be present when
// the tests run. A file that cannot be opened yields empty text, and json::parse then throws
// rather than returning a usable value.
json readFixture(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return json::parse(s.str());
}

// Gives an empty string for success, so a table can hold wanted errors and wanted successes in one
// column and compare both with a single EXPECT_EQ.
template <class T>
std::string errorText(const Result<T>& r) {
  return r.ok() ? "" : r.error().Text();
}

// The scoreboard of the fixture game: ids 1..10, participant 3 is the target.
MatchDetail fixtureDetail() {
  MatchDetail d;
  d.gameId = kGame;
  for (int i = 1; i <= 10; ++i) {
    MatchPlayer p;
    p.participantId = i;
    p.teamId = i <= 5 ? 100 : 200;
    // ParseSGPTimeline counts the players that have this flag and the listed participant's id;
    // exactly one match is needed for the target to be verified.
    p.target = i == 3;
    d.players.push_back(p);
  }
  return d;
}

// The unedited record has to pass every identity check and then come through the client-format
// timeline parser as a complete timeline.
TEST(SGPTimeline, FixtureRecord) {
  Result<MatchTimeline> r = ParseSGPTimeline(readFixture("sgp_timeline_record.json").dump(),
                                             kTarget, kPlatform, fixtureDetail());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->gameId, kGame);
  EXPECT_FALSE(r->partial);
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_EQ(r->frames[1].players[9].gold, 950);
  ASSERT_EQ(r->events.size(), 3u);
  EXPECT_EQ(r->events[2].type, "CHAMPION_KILL");
}

TEST(SGPTimeline, EditedRecords) {
  // Each case changes one thing in a record that otherwise passes. Target and platform come last
  // with defaults, so only the cases that vary the caller's arguments name them.
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::string_view want;
    std::string_view target = kTarget;
    std::string_view platform = kPlatform;
  };
  // Returns a reference into the record, so assigning or erasing through it edits the document
  // itself. Index i is a list position counted from 0, which makes the target with id 3 entry 2.
  auto listed = [](json& r, int i) -> json& { return r["json"]["participants"][i]; };
  // The wanted text shows which stage stopped the record: target argument, metadata, embedded
  // game, participant ids, then the target's identity. A missing listed id reads as 0 and so fails
  // the id check instead of the decoding. For platform "HN10" the expected id is
  // "HN10_7100000001", which a record of HN1 must not satisfy although the names share a prefix.
  const std::vector<Case> cases = {
      {"untouched", [](json&) {}, ""},
      {"target not usable", [](json&) {}, kSGPTimelineTargetMissing, "  0 "},
      {"empty target", [](json&) {}, kSGPTimelineTargetMissing, ""},
      {"other platform", [](json&) {}, kSGPTimelineRecordUnverified, kTarget, "HN10"},
      {"match id of another platform",
       [](json& r) { r["metadata"]["match_id"] = "NJ100_7100000001"; },
       kSGPTimelineRecordUnverified},
      {"summary instead of details", [](json& r) { r["metadata"]["info_type"] = "summary"; },
       kSGPTimelineRecordUnverified},
      {"other product", [](json& r) { r["metadata"]["product"] = "tft"; },
       kSGPTimelineRecordUnverified},
      {"metadata missing", [](json& r) { r.erase("metadata"); }, kSGPTimelineRecordUnverified},
      {"metadata product as number", [](json& r) { r["metadata"]["product"] = 1; },
       kSGPTimelineRecordUnverified},
      {"record not an object", [](json& r) { r = json::array(); }, kSGPTimelineRecordUnverified},
      {"timeline missing", [](json& r) { r.erase("json"); }, kSGPTimelineGameMismatch},
      {"timeline of another game", [](json& r) { r["json"]["gameId"] = kGame + 1; },
       kSGPTimelineGameMismatch},
      {"timeline without game id", [](json& r) { r["json"].erase("gameId"); },
       kSGPTimelineGameMismatch},
      {"65 listed participants",
       [&](json& r) {
         // Adds 55 entries to reach 65, one more than kSGPMaxParticipants. The size is tested
         // before any entry is decoded.
         for (int i = 11; i <= 65; ++i)
           r["json"]["participants"].push_back({{"participantId", i}, {"puuid", "x"}});
       },
       kSGPTimelineGameMismatch},
      {"listed puuid as number", [&](json& r) { listed(r, 0)["puuid"] = 5; },
       kSGPTimelineGameMismatch},
      {"listed id repeated", [&](json& r) { listed(r, 4)["participantId"] = 4; },
       kSGPTimelineParticipantsInvalid},
      {"listed id missing", [&](json& r) { listed(r, 4).erase("participantId"); },
       kSGPTimelineParticipantsInvalid},
      {"target's PUUID on two ids", [&](json& r) { listed(r, 3)["puuid"] = kTarget; },
       kSGPTimelineTargetUnverified},
      {"target not listed", [&](json& r) { listed(r, 2)["puuid"] = "someone"; },
       kSGPTimelineTargetUnverified},
      {"target listed under a non-target id",
       [&](json& r) {
         // Moves the target's PUUID from id 3 to id 4. Exactly one participant still carries it,
         // so carriers is 1, but the detail marks id 3 as its target, so verified stays 0 and the
         // record is refused.
         listed(r, 2)["puuid"] = "puuid-04";
         listed(r, 3)["puuid"] = kTarget;
       },
       kSGPTimelineTargetUnverified},
      {"PUUIDs compare exactly", [&](json& r) { listed(r, 2)["puuid"] = "PUUID-03"; },
       kSGPTimelineTargetUnverified},
      {"timeline rules apply", [](json& r) { r["json"]["frames"][1]["timestamp"] = 0; },
       kTimelineFrameInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded afresh for each case, so no edit carries over into the next one.
    json record = readFixture("sgp_timeline_record.json");
    c.edit(record);
    EXPECT_EQ(errorText(ParseSGPTimeline(record.dump(), c.target, c.platform, fixtureDetail())),
              c.want);
  }
  // Kept out of the table because broken JSON cannot be made by editing a parsed document. It
  // reports the same error as metadata that does not match.
  EXPECT_EQ(errorText(ParseSGPTimeline("{", kTarget, kPlatform, fixtureDetail())),
            kSGPTimelineRecordUnverified);
}

// A fixed instant for the parser overloads that take the time; the overloads without it read the
// real clock.
WallTime now() { return WallTime(std::chrono::seconds(1765800000)); }

TEST(SGPNormalize, RewritesParticipantsIntoTheClientLayout) {
  json game = readFixture("sgp_detail_record.json")["json"];
  // The PUUID list may be empty here because checkGame reads it only for an Arena queue.
  Result<json> r = normalizeSGPGame(game, json::array());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const json& p = (*r)["participants"][2];
  EXPECT_EQ(p["spell1Id"], 4);
  EXPECT_EQ(p["spell2Id"], 14);
  // The stats are a copy of the participant's own keys with the perk keys added, which is why
  // kills and goldEarned can be read from them.
  const json& stats = p["stats"];
  EXPECT_EQ(stats["kills"], 6);
  EXPECT_EQ(stats["goldEarned"], 12000);
  EXPECT_EQ(stats["perkPrimaryStyle"], 8100);
  EXPECT_EQ(stats["perkSubStyle"], 8300);
  // Selections are numbered in one run across all styles, not restarted for each style, so perk0
  // to perk5 can span more than one of them.
  EXPECT_EQ(stats["perk0"], 8112);
  EXPECT_EQ(stats["perk5"], 8410);
  EXPECT_FALSE(stats.contains("perk6"));  // the seventh selection is dropped
  // The shards are stored in the order offense, flex, defense, so index 2 is the defense one.
  EXPECT_EQ(stats["statPerk2"], 5011);
  EXPECT_EQ((*r)["gameCreation"], game["gameCreation"]);  // other fields carried over
  EXPECT_EQ((*r)["teams"], game["teams"]);
  EXPECT_FALSE(r->contains("participantIdentities"));  // not an Arena game

  // A perks object that does not decode is left alone; the rest still normalises.
  game["participants"][2]["perks"]["styles"][0]["style"] = "8100";
  r = normalizeSGPGame(game, json::array());
  ASSERT_TRUE(r.ok());
  // decodePerks fills its output only after the styles, selections and shards have all decoded.
  // One style id given as text therefore keeps back every perk key, even those that were readable.
  EXPECT_FALSE((*r)["participants"][2]["stats"].contains("perk0"));

  // All of these are refused by checkGame, before any participant is rewritten, and share one
  // error text.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> broken = {
      {"participant not an object", [](json& g) { g["participants"][4] = 7; }},
      {"participants not a list", [](json& g) { g["participants"] = json::object(); }},
      {"queue as text", [](json& g) { g["queueId"] = "420"; }},
      {"65 participants",
       [](json& g) {
         // Ids 11 to 65 add 55 entries and bring the list to 65, just past the limit of 64.
         for (int i = 11; i <= 65; ++i) g["participants"].push_back({{"participantId", i}});
       }},
      {"game not an object", [](json& g) { g = json::array(); }},
  };
  for (const auto& [name, edit] : broken) {
    SCOPED_TRACE(name);
    json g = readFixture("sgp_detail_record.json")["json"];
    edit(g);
    EXPECT_EQ(errorText(normalizeSGPGame(g, json::array())), kSGPParticipantsInvalid);
  }
}

// Follows values from the regional layout through normalizeInPlace into the scoreboard: summoner
// spells become spell1 and spell2, and the perks object becomes the rune fields.
TEST(SGPMatchDetail, FixtureRecord) {
  Result<MatchDetail> r = ParseSGPMatchDetail(readFixture("sgp_detail_record.json").dump(), kGame,
                                              kTarget, kPlatform, now());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(r->partial);
  ASSERT_EQ(r->players.size(), 10u);
  const MatchPlayer& t = r->players[2];
  EXPECT_TRUE(t.target);
  EXPECT_EQ(t.displayName, "Target#HN1");
  EXPECT_EQ(t.summary.spell1, 4);
  EXPECT_EQ(t.summary.spell2, 14);
  EXPECT_EQ(t.summary.runePrimary, 8100);
  EXPECT_EQ(t.summary.runeSecondary, 8300);
  // Holds the first six selections in document order; the order matters to ElementsAre as much as
  // the values do.
  EXPECT_THAT(t.summary.runeIds, ::testing::ElementsAre(8112, 8139, 8138, 8135, 8347, 8410));
  EXPECT_THAT(t.summary.runeShards, ::testing::ElementsAre(5008, 5008, 5011));
  EXPECT_EQ(t.summary.kills, 6);
  EXPECT_THAT(t.participation, ::testing::Optional(75.0));
  EXPECT_THAT(t.damageShare, ::testing::Optional(30.0));
  ASSERT_EQ(r->teams.size(), 2u);
  EXPECT_EQ(r->teams[0], (MatchTeam{100, 9, 3, 1, 2, 1, 3}));
  EXPECT_EQ(r->teams[1], (MatchTeam{200, 4, 1, 0, 0, 0, 3}));
}

TEST(SGPMatchDetail, EditedRecords) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::string_view want;
    // Placed after the wanted error so that cases asking for the fixture's own game can omit it.
    std::int64_t gameId = kGame;
  };
  // Metadata that disagrees with the request gives kSGPDetailRecordUnverified, while an embedded
  // game that disagrees gives kSGPDetailGameMismatch. The last two cases pass both checks: one
  // fails during normalization, the other in the client-format detail parser because id 3 then
  // occurs twice.
  const std::vector<Case> cases = {
      {"record for game 5 whose game says 6",
       [](json& r) {
         // The metadata is made to agree with the requested game 5, so the first check passes and
         // only the embedded id 6 can cause the failure.
         r["metadata"]["match_id"] = "HN1_5";
         r["json"]["gameId"] = 6;
       },
       kSGPDetailGameMismatch, 5},
      {"game of another platform", [](json& r) { r["json"]["platformId"] = "NJ100"; },
       kSGPDetailGameMismatch},
      {"game without a body", [](json& r) { r.erase("json"); }, kSGPDetailGameMismatch},
      {"game id as text", [](json& r) { r["json"]["gameId"] = "7100000001"; },
       kSGPDetailGameMismatch},
      {"another game requested", [](json&) {}, kSGPDetailRecordUnverified, kGame + 1},
      {"match id of another platform",
       [](json& r) { r["metadata"]["match_id"] = "NJ100_7100000001"; }, kSGPDetailRecordUnverified},
      {"details instead of summary", [](json& r) { r["metadata"]["info_type"] = "details"; },
       kSGPDetailRecordUnverified},
      {"participant not an object", [](json& r) { r["json"]["participants"][0] = "p"; },
       kSGPParticipantsInvalid},
      {"the detail parser's rules apply",
       [](json& r) { r["json"]["participants"][3]["participantId"] = 3; },
       "对局参与者编号缺失或重复"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json record = readFixture("sgp_detail_record.json");
    c.edit(record);
    EXPECT_EQ(errorText(ParseSGPMatchDetail(record.dump(), c.gameId, kTarget, kPlatform, now())),
              c.want);
  }
}

// Wraps records in the {"games": [...]} form that ParseSGPHistory reads. The vector is taken by
// value, so its records can be moved out without touching the caller's.
std::string pageOf(std::vector<json> records) {
  json page = {{"games", json::array()}};
  for (json& r : records) page["games"].push_back(std::move(r));
  return page.dump();
}

TEST(SGPHistory, FixturePage) {
  ParsedHistory r =
      ParseSGPHistory(pageOf({readFixture("sgp_detail_record.json")}), kTarget, kPlatform, now());
  ASSERT_TRUE(r.ok()) << r.error.Text();
  // The scope is set by ParseSGPHistory after the shared history parsing, and marks the result as
  // coming from the regional service.
  EXPECT_EQ(r.history.meta.scope, kSGPHistoryScope);
  EXPECT_EQ(r.history.meta.returned, 1);
  ASSERT_EQ(r.history.matches.size(), 1u);
  const Match& m = r.history.matches[0];
  EXPECT_EQ(m.gameId, kGame);
  EXPECT_EQ(m.spell1, 4);
  EXPECT_EQ(m.spell2, 14);
  EXPECT_EQ(m.runePrimary, 8100);
  EXPECT_THAT(m.runeIds, ::testing::ElementsAre(8112, 8139, 8138, 8135, 8347, 8410));
  EXPECT_EQ(m.roster.size(), 10u);
  EXPECT_THAT(m.participation, ::testing::Optional(75.0));
  EXPECT_FALSE(m.arena.has_value());

  // A generated page of 20 records.
  r = ParseSGPHistory(testdata::SgpHistoryPage(20, "puuid-77"), "puuid-77", kPlatform, now());
  // Twenty is exactly kSGPPageMaxRecords, so this page sits on the accepted side of the limit;
  // PagesThatFail tries 21.
  ASSERT_TRUE(r.ok()) << r.error.Text();
  EXPECT_EQ(r.history.matches.size(), 20u);
}

TEST(SGPHistory, ArenaIdentitiesFromMetadata) {
  json record = readFixture("sgp_arena_record.json");
  ParsedHistory r = ParseSGPHistory(pageOf({record}), "puuid-a03", kPlatform, now());
  ASSERT_TRUE(r.ok()) << r.error.Text();
  ASSERT_EQ(r.history.matches.size(), 1u);
  // First place among eight teams: the first value is the placement, the second the team count.
  EXPECT_THAT(r.history.matches[0].arena, ::testing::Optional(ArenaResult{1, 8}));

  // One PUUID missing from the metadata: no identities, so no team count, but the target is
  // still found by its own PUUID.
  record["metadata"]["participants"].erase(15);
  r = ParseSGPHistory(pageOf({record}), "puuid-a03", kPlatform, now());
  ASSERT_TRUE(r.ok()) << r.error.Text();
  ASSERT_EQ(r.history.matches.size(), 1u);
  EXPECT_THAT(r.history.matches[0].arena, ::testing::Optional(ArenaResult{1, std::nullopt}));
}

// The page parse decodes the regional games where they lie; it must give what rewriting each
// game into the client's layout and parsing that gives, also for participants whose keys
// differ in case, clash with the rewritten ones, have the wrong type or perks that do not
// decode.
TEST(SGPHistory, SameAsParsingTheRewrittenGames) {
  // The reference route: each game is rewritten by normalizeSGPGame and the list goes to the
  // client's history parser. The lookups on `record` are const and need existing keys, so pages
  // given to it must contain both "json" and the metadata's "participants".
  auto viaRewrite = [](const std::string& page, std::string_view target) {
    json doc = json::parse(page);
    json games = json::array();
    for (const json& record : doc["games"]) {
      Result<json> g = normalizeSGPGame(record["json"], record["metadata"]["participants"]);
      EXPECT_TRUE(g.ok());
      if (g.ok()) games.push_back(*g);
    }
    // The client's page nests the list one level deeper, as games.games.
    ParsedHistory r = ParseHistoryValue({{"games", {{"games", games}}}}, target, now());
    // Set by hand because only ParseSGPHistory assigns this scope; without it, comparing whole
    // histories would always differ.
    r.history.meta.scope = std::string(kSGPHistoryScope);
    return r;
  };
  const json good = readFixture("sgp_detail_record.json");
  // Each edit receives the participants list alone, so the metadata and game ids stay valid and
  // the page gets past the record checks to the decoding under comparison.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> edits = {
      {"as recorded", [](json&) {}},
      {"keys in other case",
       [](json& ps) {
         for (json& p : ps) {
           p["Kills"] = p["kills"];
           p.erase("kills");
           p["SUMMONER1ID"] = 7;
           p.erase("summoner1Id");
         }
         // PERK0 differs only in case from the perk0 that copyPerks writes, so both routes have to
         // settle such a pair in the same way.
         ps[2]["PERK0"] = 1;
         ps[2]["Perks"] = ps[2]["perks"];
         ps[2].erase("perks");
       }},
      {"rewritten keys already present",
       [](json& ps) {
         // The rewrite overwrites these where regional values exist, so summoner1Id wins over
         // spell1Id 11 and decoded perks win over perk0 "text". The old stats object is replaced
         // by a copy of the participant, so kills 99 must not show up as the kill count. Direct
         // decoding has to give the same precedence.
         for (json& p : ps) {
           p["perk0"] = "text";
           p["perkPrimaryStyle"] = 1;
           p["statPerk1"] = 2;
           p["spell1Id"] = 11;
           p["stats"] = {{"kills", 99}};
         }
       }},
      {"spells null, of the wrong type or only in the client's keys",
       [](json& ps) {
         ps[0]["summoner1Id"] = nullptr;
         ps[0]["spell1Id"] = 12;
         ps[1]["summoner2Id"] = "4";
         // With no summoner1Id the rewrite leaves spell1Id as it stands, so the direct route must
         // fall back to the participant's own value, 3.
         ps[2].erase("summoner1Id");
         ps[2]["spell1Id"] = 3;
       }},
      {"perks that do not decode",
       [](json& ps) {
         ps[2]["perks"]["statPerks"] = 5;
         // The style id 8000 is readable but a later part is not, so it must not leak into the
         // result. The array given to participant 5 below never reaches decodePerks, since both
         // routes first require an object.
         ps[3]["perks"] = {{"styles", {{{"style", 8000}, {"selections", {{{"perk", "x"}}}}}}}};
         ps[4]["perks"] = {{"styles", {{{"style", 8000}, {"selections", 3}}}}};
         ps[5]["perks"] = json::array();
       }},
      {"perks in odd shapes",
       [](json& ps) {
         ps[2]["perks"]["styles"].push_back(nullptr);
         ps[2]["perks"]["styles"][0]["selections"].push_back(nullptr);
         // An absent shard has to stay absent; it must not turn into a zero or shift defense into
         // its place.
         ps[2]["perks"]["statPerks"].erase("flex");
         // Style ids 0 here and -3 below are not above zero, so decodePerks sets no style key from
         // them, whatever their selections hold.
         ps[3]["perks"] = {{"styles", {nullptr, {{"style", 0}, {"selections", {{{"perk", 5}}}}}}}};
         ps[4]["perks"] = {{"statPerks", nullptr}, {"styles", nullptr}};
         ps[5]["perks"] = {{"styles", {{{"style", -3}, {"selections", {nullptr, {{"perk", 8}}}}}}}};
       }},
      {"participants that do not decode",
       [](json& ps) {
         // These spoil fields outside the perks and spells. Entry 2 is the target, so its PUUID as
         // a number touches the very participant the parser looks for.
         ps[0]["goldEarned"] = "12000";
         ps[1]["timeline"] = 3;
         ps[2]["puuid"] = 5;
       }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    json record = good;
    edit(record["json"]["participants"]);
    // A second record makes the page hold two different games. The match id has to change along
    // with the game id, here to "HN1_7100000002", or the record check would reject the page before
    // any decoding.
    json second = record;
    second["json"]["gameId"] = kGame + 1;
    second["metadata"]["match_id"] = "HN1_" + std::to_string(kGame + 1);
    const std::string page = pageOf({record, second});
    ParsedHistory direct = ParseSGPHistory(page, kTarget, kPlatform, now());
    ParsedHistory rewritten = viaRewrite(page, kTarget);
    // Errors are compared as well as histories, because an edit may make parsing fail and both
    // routes must then fail alike.
    EXPECT_EQ(direct.error.Text(), rewritten.error.Text());
    EXPECT_EQ(direct.history, rewritten.history);
  }

  // Covers the Arena branch, where both routes rebuild the identities from the metadata through
  // checkGame.
  const std::string arena = pageOf({readFixture("sgp_arena_record.json")});
  EXPECT_EQ(ParseSGPHistory(arena, "puuid-a03", kPlatform, now()).history,
            viaRewrite(arena, "puuid-a03").history);
  const std::string generated = testdata::SgpHistoryPage(20, "puuid-77");
  EXPECT_EQ(ParseSGPHistory(generated, "puuid-77", kPlatform, now()).history,
            viaRewrite(generated, "puuid-77").history);
}

TEST(SGPHistory, PagesThatFail) {
  json good = readFixture("sgp_detail_record.json");
  // Edits a copy, so `good` can stand beside edited records on the same page.
  auto edited = [&](const std::function<void(json&)>& edit) {
    json r = good;
    edit(r);
    return r;
  };
  // Holds the page as text, since some cases are not valid JSON or contain no records.
  struct Case {
    const char* name;
    std::string page;
    std::string_view want;
  };
  std::vector<json> many(21, good);
  // A foreign record fails the page whether it comes first or last. In "verification before
  // normalisation" the first record has a bad participant and the second a wrong match id; the
  // wanted error is the second one's, because all records are verified before any game is checked.
  // Platform ids compare exactly, so "hn1" is not "HN1".
  const std::vector<Case> cases = {
      {"21 records", pageOf(many), kSGPPageInvalid},
      {"games missing", "{}", kSGPPageInvalid},
      {"games null", R"({"games": null})", kSGPPageInvalid},
      {"games not a list", R"({"games": {}})", kSGPPageInvalid},
      {"not JSON", "{\"games\": [", kSGPPageInvalid},
      {"match id of another platform",
       pageOf({good, edited([](json& r) { r["metadata"]["match_id"] = "NJ100_7100000001"; })}),
       kSGPRecordUnverified},
      {"details record",
       pageOf({edited([](json& r) { r["metadata"]["info_type"] = "details"; }), good}),
       kSGPRecordUnverified},
      {"other product", pageOf({edited([](json& r) { r["metadata"]["product"] = "tft"; })}),
       kSGPRecordUnverified},
      {"game of another platform",
       pageOf({edited([](json& r) { r["json"]["platformId"] = "hn1"; })}), kSGPRecordUnverified},
      {"game id 0", pageOf({edited([](json& r) {
         // The match id is changed to fit game 0, leaving the rule that ids start at 1 as the only
         // reason to refuse the record.
         r["json"]["gameId"] = 0;
         r["metadata"]["match_id"] = "HN1_0";
       })}),
       kSGPRecordUnverified},
      {"record not an object", pageOf({json(5)}), kSGPRecordUnverified},
      {"verification before normalisation",
       pageOf({edited([](json& r) { r["json"]["participants"][0] = 1; }),
               edited([](json& r) { r["metadata"]["match_id"] = "x"; })}),
       kSGPRecordUnverified},
      {"participant not an object",
       pageOf({edited([](json& r) { r["json"]["participants"][0] = 1; })}),
       kSGPParticipantsInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedHistory r = ParseSGPHistory(c.page, kTarget, kPlatform, now());
    EXPECT_EQ(r.error.Text(), c.want);
    // No partial result: even a page that also has a good record returns no matches.
    EXPECT_TRUE(r.history.matches.empty());
  }

  // An empty page counts as success, unlike a page that has records but none with the target.
  ParsedHistory empty = ParseSGPHistory(R"({"games": []})", kTarget, kPlatform, now());
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.history.matches.empty());

  // All records pass but none holds the target: the counts come back with the error.
  ParsedHistory none = ParseSGPHistory(pageOf({good}), "puuid-99", kPlatform, now());
  EXPECT_EQ(none.error.Text(), "战绩中没有可核验的目标玩家记录");
  EXPECT_EQ(none.history.meta.returned, 1);
  EXPECT_EQ(none.history.meta.excluded, 1);
  // The scope is assigned whether or not the history parser reported an error, so it is present
  // here too.
  EXPECT_EQ(none.history.meta.scope, kSGPHistoryScope);
}

}  // namespace
}  // namespace mq::core
