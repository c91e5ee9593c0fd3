/*
 * Checks the history parser on JSON documents derived from one canonical game, where participant 3
 * is the target. A test takes a fresh copy of the fixture, changes a few fields through the
 * helpers below, turns it back into text and parses that with a fixed current time. The assertions
 * then read the resulting matches, the counts in the meta data and the exact error text. The first
 * three tests stay with a single game (full summary, edited fields, positions and names), and the
 * later ones cover target verification, lists of several games and malformed documents.
 */
#include "core/history_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/testdata/history_fixtures.h"

namespace mq::core {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testdata::kCanonicalHistory;
using testdata::kCanonicalTarget;

// 2026-01-01T00:00:00Z.
const WallTime kNow{seconds(1767225600)};

// Parses the fixture anew on each call, so an edit made in one case cannot leak into the next.
json canonicalDoc() { return json::parse(kCanonicalHistory); }
// Returns a reference into `doc`, so edits through it change the document, and `doc` has to
// outlive it. The non-const operator[] inserts a missing key as null instead of failing.
json& records(json& doc) { return doc["games"]["games"]; }
// Takes the 1-based participant id and relies on the fixture listing participants in id order: id
// 3, the target, is index 2. After an erase from the array the ids behind the gap no longer line
// up.
json& part(json& record, int id) { return record["participants"][id - 1]; }
json& stats(json& record, int id) { return part(record, id)["stats"]; }

// Goes through text, so the JSON reading is tested along with the record rules. dump() throws on
// invalid UTF-8, which is why a case with a broken byte has to call ParseHistory on its own text.
ParsedHistory parse(const json& doc, std::string_view target = kCanonicalTarget) {
  return ParseHistory(doc.dump(), target, kNow);
}

WallTime at(int64_t unixSeconds) { return WallTime(seconds(unixSeconds)); }

// Gives the braced list a concrete type: EXPECT_EQ cannot deduce one from bare braces, and the
// macro would split them at their commas.
std::map<std::string, int> reasons(std::initializer_list<std::pair<const std::string, int>> r) {
  return r;
}

// The ASSERT lines guard what follows them: without a match, matches[0] would be out of bounds,
// and without a value the optionals must not be dereferenced.
TEST(HistoryParserTest, CanonicalRecordGivesTheFullSummary) {
  ParsedHistory got = parse(canonicalDoc());
  ASSERT_TRUE(got.ok()) << got.error.Text();
  const HistoryMeta& meta = got.history.meta;
  EXPECT_EQ(meta.returned, 1);
  EXPECT_EQ(meta.parsed, 1);
  EXPECT_EQ(meta.excluded, 0);
  EXPECT_TRUE(meta.reasons.empty());
  EXPECT_EQ(meta.fetchedAt, kNow);
  EXPECT_EQ(meta.scope, "最近获取的至多 20 场，所有模式；筛选仅作用于已获取样本");
  EXPECT_FALSE(meta.service);
  EXPECT_FALSE(meta.checkedAt);
  ASSERT_EQ(got.history.matches.size(), 1u);

  const Match& m = got.history.matches[0];
  EXPECT_EQ(m.gameId, 7200000001);
  EXPECT_EQ(m.queueId, 420);
  EXPECT_EQ(m.championId, 103);
  EXPECT_EQ(m.playedAt, at(1700000000));  // 2023-11-14T22:13:20Z, from milliseconds
  EXPECT_EQ(m.win, true);
  EXPECT_EQ(m.kills, 6);
  EXPECT_EQ(m.deaths, 3);
  EXPECT_EQ(m.assists, 9);
  EXPECT_EQ(m.duration, 1800);
  EXPECT_EQ(m.gold, 12000);
  EXPECT_EQ(m.damage, 30000);
  EXPECT_EQ(m.cs, 210);
  // Zeros stay in the list, so the index still names the slot: `item2` of the record is items[2].
  // The rune list further down behaves differently and drops its zeros.
  EXPECT_THAT(m.items, testing::ElementsAre(3003, 3103, 0, 3303, 3403, 0, 3340));
  EXPECT_EQ(m.spell1, 4);
  EXPECT_EQ(m.spell2, 14);
  EXPECT_EQ(m.mapId, 11);
  EXPECT_EQ(m.position, "MIDDLE");
  EXPECT_EQ(m.lane, "MIDDLE");
  EXPECT_EQ(m.earlyEnd, false);
  EXPECT_THAT(m.runeIds, testing::ElementsAre(8112, 8139, 8138, 8135, 8347, 8410));
  EXPECT_EQ(m.runePrimary, 8100);
  EXPECT_EQ(m.runeSecondary, 8300);
  EXPECT_THAT(m.runeShards, testing::ElementsAre(5008, 5008, 5002));
  EXPECT_EQ(m.championLevel, 16);
  EXPECT_EQ(m.damageTaken, 15000);
  EXPECT_EQ(m.visionScore, 20);
  EXPECT_EQ(m.wardsPlaced, 10);
  EXPECT_EQ(m.wardsKilled, 4);
  EXPECT_EQ(m.controlWards, 3);
  EXPECT_EQ(m.tripleKills, 1);
  EXPECT_EQ(m.quadraKills, 0);
  EXPECT_EQ(m.pentaKills, 0);
  ASSERT_TRUE(m.performance);  // the scores themselves: performance_test.cc
  EXPECT_NEAR(m.performance->score, 5.883333333333, 1e-9);
  EXPECT_FALSE(m.arena);
  ASSERT_TRUE(m.participation);
  EXPECT_DOUBLE_EQ(*m.participation, 75.0);  // (6 + 9) * 100 / 20

  ASSERT_EQ(m.roster.size(), 10u);
  // Both tables are indexed by participant id minus one, in roster order.
  const char* names[] = {"Ashen#T01", "Bramble#T02", "Cinder#T03", "Dusk#T04", "Ember#T05",
                         "Fable#T06", "Gale#T07",    "Haze#T08",   "Iris#T09", "Jade#T10"};
  const int champions[] = {266, 64, 103, 222, 412, 54, 121, 1, 51, 89};
  for (int i = 0; i < 10; ++i) {
    const MatchPeer& peer = m.roster[i];
    EXPECT_EQ(peer.participantId, i + 1);
    EXPECT_EQ(peer.teamId, i < 5 ? 100 : 200);
    EXPECT_EQ(peer.championId, champions[i]);
    EXPECT_EQ(peer.displayName, names[i]);
    // Index 2 is participant id 3, the target; any other entry flagged as target fails here.
    EXPECT_EQ(peer.target, i == 2) << i;
  }
}

// Edits of the canonical record and what they must do to the target's match.
TEST(HistoryParserTest, EditedRecords) {
  // One edit and its check. The edit works on the JSON before it is written out, the check on the
  // single match that comes back, so an edit that makes the record invalid fails before its check
  // runs.
  struct Case {
    const char* name;
    std::function<void(json&)> edit;  // on the one game record
    std::function<void(const Match&)> check;
  };
  // The time cases pin both ends of the accepted range, inclusive: 946684800 up to kNow plus 86400
  // seconds, that is 1767312000. A time outside it leaves the match in place without playedAt. The
  // value may be in seconds or milliseconds; the case one second too late uses milliseconds and
  // needs int64_t, as the product does not fit in 32 bits.
  const Case cases[] = {
      {"target found only through the identities",
       [](json& r) {
         // Without any puuid on the participants, the target can only be reached from its identity
         // entry, which is tied to a participant by participantId.
         for (json& p : r["participants"]) p.erase("puuid");
       },
       [](const Match& m) {
         EXPECT_EQ(m.championId, 103);
         EXPECT_EQ(m.roster.size(), 10u);
       }},
      {"ids only inside stats are normalised first",
       [](json& r) {
         for (json& p : r["participants"]) {
           // An id of 0 counts as missing, so the copy inside stats has to take over. That must
           // happen before identities are matched by id, or the target would not be found at all.
           p["participantId"] = 0;
           p.erase("teamId");
           p.erase("puuid");
         }
       },
       [](const Match& m) {
         ASSERT_EQ(m.roster.size(), 10u);
         EXPECT_TRUE(m.roster[2].target);
         EXPECT_EQ(m.roster[7].teamId, 200);
         // Still (6 + 9) * 100 / 20, which comes out only if the team ids were recovered from
         // stats as well.
         EXPECT_EQ(m.participation, 75.0);
       }},
      {"champion only inside stats", [](json& r) { part(r, 3)["championId"] = 0; },
       [](const Match& m) { EXPECT_EQ(m.championId, 103); }},
      {"seconds in gameDate when gameCreation is 0",
       [](json& r) {
         // A creation time of 0 means absent and lets gameDate step in. The value here is in
         // seconds, yet gives the same time as the fixture's milliseconds.
         r["gameCreation"] = 0;
         r["gameDate"] = 1700000000;
       },
       [](const Match& m) { EXPECT_EQ(m.playedAt, at(1700000000)); }},
      {"the last second before 2000 is not a time", [](json& r) { r["gameCreation"] = 946684799; },
       [](const Match& m) { EXPECT_FALSE(m.playedAt); }},
      {"the first second of 2000 is", [](json& r) { r["gameCreation"] = 946684800; },
       [](const Match& m) { EXPECT_EQ(m.playedAt, at(946684800)); }},
      {"a day ahead is accepted", [](json& r) { r["gameCreation"] = 1767225600 + 86400; },
       [](const Match& m) { EXPECT_EQ(m.playedAt, at(1767225600 + 86400)); }},
      {"more than a day ahead is not",
       [](json& r) { r["gameCreation"] = (int64_t{1767225600} + 86401) * 1000; },
       [](const Match& m) { EXPECT_FALSE(m.playedAt); }},
      {"missing minions give no cs", [](json& r) { stats(r, 3).erase("totalMinionsKilled"); },
       [](const Match& m) { EXPECT_FALSE(m.cs); }},
      {"missing and negative numbers are absent",
       [](json& r) {
         // Null, negative and missing are three ways to say unknown, and none of them fails the
         // record. A value of the wrong type is another matter: see the string kills in
         // TargetVerification.
         stats(r, 3)["kills"] = nullptr;
         stats(r, 3)["deaths"] = -1;
         stats(r, 3).erase("win");
         stats(r, 3)["item2"] = -5;
         r.erase("gameDuration");
         r.erase("mapId");
         part(r, 3).erase("spell1Id");
       },
       [](const Match& m) {
         EXPECT_FALSE(m.kills);
         EXPECT_FALSE(m.deaths);
         EXPECT_FALSE(m.win);
         EXPECT_FALSE(m.items[2]);
         EXPECT_EQ(m.items[1], 3103);
         EXPECT_FALSE(m.duration);
         EXPECT_FALSE(m.mapId);
         EXPECT_FALSE(m.spell1);
         EXPECT_FALSE(m.participation);  // the target's kills are unknown
       }},
      {"runes absent or 0 are dropped, shards become 0",
       [](json& r) {
         stats(r, 3)["perk1"] = 0;
         stats(r, 3).erase("perk4");
         stats(r, 3).erase("statPerk1");
         stats(r, 3)["statPerk2"] = -1;
       },
       [](const Match& m) {
         // perk1 (8139) and perk4 (8347) disappear and the others close up in order, six entries
         // becoming four. Shards keep their three positions instead, so an unusable one turns into
         // 0.
         EXPECT_THAT(m.runeIds, testing::ElementsAre(8112, 8138, 8135, 8410));
         EXPECT_THAT(m.runeShards, testing::ElementsAre(5008, 0, 0));
       }},
      {"a map id of 0 is no map", [](json& r) { r["mapId"] = 0; },
       [](const Match& m) {
         EXPECT_FALSE(m.mapId);
         // The score does not need a map id.
         EXPECT_TRUE(m.performance);
       }},
      {"remake: kept as a match, without a score",
       [](json& r) {
         // Both signs of a remake are set together, so this case does not tell which of them
         // withholds the score.
         r["gameDuration"] = 200;
         stats(r, 3)["gameEndedInEarlySurrender"] = true;
       },
       [](const Match& m) {
         EXPECT_EQ(m.earlyEnd, true);
         EXPECT_EQ(m.duration, 200);
         EXPECT_FALSE(m.performance);
       }},
      {"huge numbers are clamped",
       [](json& r) {
         // Counts beyond 32 bits are pinned to the nearest limit instead of wrapping to a negative
         // number or rejecting the record.
         stats(r, 3)["kills"] = INT64_MAX;
         stats(r, 3)["totalMinionsKilled"] = INT64_MAX;
         stats(r, 3)["neutralMinionsKilled"] = INT64_MAX;
         // A negative queue id is clamped and kept, unlike a negative stat, which becomes absent.
         r["queueId"] = INT64_MIN;
       },
       [](const Match& m) {
         EXPECT_EQ(m.kills, INT32_MAX);
         EXPECT_EQ(m.cs, INT32_MAX);
         EXPECT_EQ(m.queueId, INT32_MIN);
         // Sums are taken in floating point, so nothing wraps around.
         ASSERT_TRUE(m.participation);
         // The tolerance matters. With kills already clamped, (2147483647 + 9) * 100 / (2147483647
         // + 14) is about 99.9999998, more than 1e-9 away from 100. The ratio therefore has to be
         // taken from the counts before clamping.
         EXPECT_NEAR(*m.participation, 100.0, 1e-9);
       }},
      {"a repeated participant id: no roster, no participation",
       [](json& r) { part(r, 10)["participantId"] = 9; },
       [](const Match& m) {
         // One clash of ids drops the whole roster, not just the two entries involved, and
         // participation goes with it. The match itself stays.
         EXPECT_TRUE(m.roster.empty());
         EXPECT_FALSE(m.participation);
       }},
      {"a broken participant elsewhere: no roster", [](json& r) { part(r, 7)["stats"] = "broken"; },
       [](const Match& m) {
         // A participant that cannot be decoded costs the match its roster and its score when it
         // is somebody else. If it is the target, the record is excluded, as TargetVerification
         // shows.
         EXPECT_TRUE(m.roster.empty());
         EXPECT_FALSE(m.performance);
       }},
      {"team kills 0: no participation",
       [](json& r) {
         // Sets the divisor to 0 while the target keeps 9 assists. The result must be no value,
         // not 0 or infinity.
         for (int id = 1; id <= 5; ++id) stats(r, id)["kills"] = 0;
       },
       [](const Match& m) {
         EXPECT_EQ(m.roster.size(), 10u);
         EXPECT_FALSE(m.participation);
       }},
      {"a teammate without kills: no participation", [](json& r) { stats(r, 1).erase("kills"); },
       [](const Match& m) { EXPECT_FALSE(m.participation); }},
      {"6 against 4: roster, no participation", [](json& r) { part(r, 6)["teamId"] = 100; },
       [](const Match& m) {
         // The roster and participation have separate conditions: ten distinct ids are enough for
         // the first, while uneven teams rule out the second.
         EXPECT_EQ(m.roster.size(), 10u);
         EXPECT_FALSE(m.participation);
       }},
      {"keys match ignoring case",
       [](json& r) {
         // The usual spelling is removed first, so only the odd one can supply the value. The case
         // says nothing about a record holding both.
         stats(r, 3).erase("kills");
         stats(r, 3)["KILLS"] = 6;
         r["GAMEDURATION"] = r["gameDuration"];
         r.erase("gameDuration");
         part(r, 3)["riotIdGameName"] = "Cinder";
         part(r, 3)["riotIdTagLine"] = "NEW";
       },
       [](const Match& m) {
         EXPECT_EQ(m.kills, 6);
         EXPECT_EQ(m.duration, 1800);
         // The participant's own Riot ID replaces the identity's name, Cinder#T03.
         EXPECT_EQ(m.roster[2].displayName, "Cinder#NEW");
       }},
      {"invalid UTF-8 in a name does not fail the record",
       [](json& r) { r["participantIdentities"][7]["player"]["gameName"] = "placeholder"; },
       [](const Match& m) { EXPECT_EQ(m.roster[7].displayName, "\xEF\xBF\xBD#T08"); }},
  };
  // An ASSERT that fails in the loop ends the whole test, so the cases after it do not run; the
  // trace names the one that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = canonicalDoc();
    c.edit(records(doc)[0]);
    std::string text = doc.dump();
    // The case is picked by the start of its name. Renaming it without changing this test would
    // leave the word \"placeholder\" in the document, and the check would fail.
    if (std::string_view(c.name).starts_with("invalid UTF-8")) {
      // nlohmann cannot write invalid UTF-8, so put the broken byte into the text.
      const size_t at = text.find("placeholder");
      // The byte 0xFF never occurs in valid UTF-8. The parser must turn it into U+FFFD, the bytes
      // EF BF BD expected by the check.
      text.replace(at, std::string_view("placeholder").size(), "\xFF");
    }
    ParsedHistory got = ParseHistory(text, kCanonicalTarget, kNow);
    ASSERT_TRUE(got.ok()) << got.error.Text();
    ASSERT_EQ(got.history.matches.size(), 1u);
    c.check(got.history.matches[0]);
  }
}

// `position` is the normalised role, while `lane` is the record's lane text, trimmed and
// upper-cased but not translated. The two can differ: lane \"bottom\" with role \"duo_support\"
// gives UTILITY and BOTTOM.
TEST(HistoryParserTest, PositionsAndNames) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    const char* position;
    const char* lane;
  };
  // Blanks both explicit position fields, so the position has to come from whatever the case sets
  // afterwards or from lane and role. Call it before setting individualPosition, or it wipes the
  // new value.
  auto noPositions = [](json& r) {
    part(r, 3)["teamPosition"] = "";
    part(r, 3)["individualPosition"] = "";
  };
  const Case cases[] = {
      {"individual position «Support»",
       [&](json& r) {
         noPositions(r);
         part(r, 3)["individualPosition"] = "Support";
       },
       "UTILITY", "MIDDLE"},
      {"derived from lane and role on queue 420",
       [&](json& r) {
         noPositions(r);
         part(r, 3)["lane"] = "bottom";
         part(r, 3)["role"] = "duo_support";
       },
       "UTILITY", "BOTTOM"},
      {"not derived on queue 450",
       [&](json& r) {
         noPositions(r);
         // The map id is removed along with the queue change, so it is queue 450 that prevents the
         // derivation and not a conflicting map.
         r["queueId"] = 450;
         r.erase("mapId");
         part(r, 3)["lane"] = "bottom";
         part(r, 3)["role"] = "duo_support";
       },
       "", "BOTTOM"},
      {"not derived on another map",
       [&](json& r) {
         noPositions(r);
         // The queue remains 420, so the map alone stops the derivation here.
         r["mapId"] = 12;
       },
       "", "MIDDLE"},
      {"lane from the timeline when the own one is empty",
       [&](json& r) {
         noPositions(r);
         // With lane and role empty the timeline is consulted. \" mid \" becomes MID as the lane,
         // but MIDDLE as the position.
         part(r, 3)["lane"] = "";
         part(r, 3)["role"] = "";
         part(r, 3)["timeline"] = {{"lane", " mid "}, {"role", "solo"}};
       },
       "MIDDLE", "MID"},
      {"jungle needs smite",
       [&](json& r) {
         noPositions(r);
         // The fixture's spells are 4 and 14, so a jungle lane alone is not enough for a position.
         part(r, 3)["lane"] = "JUNGLE";
       },
       "", "JUNGLE"},
      {"jungle with smite",
       [&](json& r) {
         noPositions(r);
         part(r, 3)["lane"] = "JUNGLE";
         // The only difference from the case before, and it turns the empty position into JUNGLE.
         part(r, 3)["spell2Id"] = 11;
       },
       "JUNGLE", "JUNGLE"},
      {"«bot» team position", [](json& r) { part(r, 3)["teamPosition"] = " bot"; }, "BOTTOM",
       "MIDDLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = canonicalDoc();
    c.edit(records(doc)[0]);
    ParsedHistory got = parse(doc);
    ASSERT_TRUE(got.ok()) << got.error.Text();
    ASSERT_EQ(got.history.matches.size(), 1u);
    EXPECT_EQ(got.history.matches[0].position, c.position);
    EXPECT_EQ(got.history.matches[0].lane, c.lane);
  }

  // Names: the participant's Riot ID, else the first identity giving one, else its own name.
  json doc = canonicalDoc();
  // The edits below all go into one record and one parse, each on a participant of its own, so
  // they do not affect each other.
  json& r = records(doc)[0];
  part(r, 1)["riotIdGameName"] = "Own";
  part(r, 1)["riotIdTagline"] = "ID";
  // A Riot ID without a tag is incomplete, so the same identity's summoner name, BrambleOld, is
  // used.
  r["participantIdentities"][1]["player"]["tagLine"] = "";  // 2: summoner name
  // Replaces the whole player object, Riot ID and puuid included. The identity then offers no
  // name, and the participant's own summonerName is the last resort.
  r["participantIdentities"][3]["player"] = {{"summonerName", ""}};
  part(r, 4)["summonerName"] = "Fallback";
  // 5: an identity whose PUUID is not the participant's is not used.
  r["participantIdentities"][4]["player"]["puuid"] = "someone-else";
  part(r, 5)["summonerName"] = "Five";
  // Direction controls are stripped from every source, as the live rooms strip them.
  part(r, 6)["riotIdGameName"] = "\u202Egnp.exe20";
  part(r, 6)["riotIdTagline"] = "HN148";
  r["participantIdentities"][6]["player"]["gameName"] = "\u2066Gale\u2069";
  r["participantIdentities"][7]["player"]["tagLine"] = "";
  r["participantIdentities"][7]["player"]["summonerName"] = "\u200FHazeOld\u061C";
  part(r, 9)["summonerName"] = "\u202BNine\u202C";
  // Without this mismatch the identity's Riot ID would win, and the controls in the participant's
  // own summonerName would go untested.
  r["participantIdentities"][8]["player"]["puuid"] = "someone-else";
  ParsedHistory got = parse(doc);
  ASSERT_EQ(got.history.matches.size(), 1u);
  // A reference into `got`, which must stay alive for the checks below. Participant N is at index
  // N - 1.
  const std::vector<MatchPeer>& roster = got.history.matches[0].roster;
  ASSERT_EQ(roster.size(), 10u);
  EXPECT_EQ(roster[0].displayName, "Own#ID");
  EXPECT_EQ(roster[1].displayName, "BrambleOld");
  EXPECT_EQ(roster[3].displayName, "Fallback");
  EXPECT_EQ(roster[4].displayName, "Five");
  EXPECT_EQ(roster[5].displayName, "gnp.exe20#HN148");
  EXPECT_EQ(roster[6].displayName, "Gale#T07");
  EXPECT_EQ(roster[7].displayName, "HazeOld");
  EXPECT_EQ(roster[8].displayName, "Nine");
}

TEST(HistoryParserTest, TargetVerification) {
  // The target's own PUUID is empty, the identity carries it: the target.
  {
    json doc = canonicalDoc();
    part(records(doc)[0], 3)["puuid"] = "";
    ParsedHistory got = parse(doc);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.history.matches.size(), 1u);
  }
  // Another player's usable PUUID on participant 3 wins over the identity entry.
  {
    json doc = canonicalDoc();
    // Differs from the target, so the record is refused although its identity entry still names
    // the target. An identity only helps where the participant has no usable PUUID.
    part(records(doc)[0], 3)["puuid"] = "6f1c2a3e-1111-4a5b-9c0d-000000000099";
    ParsedHistory got = parse(doc);
    EXPECT_EQ(got.error.Text(), "战绩中没有可核验的目标玩家记录");
    EXPECT_EQ(got.history.meta.reasons, reasons({{"identity_unverified", 1}}));
  }
  // The target's own participant does not decode: skipped, so the record is unverified.
  {
    json doc = canonicalDoc();
    // A string where a number belongs fails the decoding of this participant, whereas null would
    // only leave the kills unknown.
    stats(records(doc)[0], 3)["kills"] = "6";
    ParsedHistory got = parse(doc);
    EXPECT_EQ(got.error.Text(), "战绩中没有可核验的目标玩家记录");
    EXPECT_EQ(got.history.meta.reasons, reasons({{"identity_unverified", 1}}));
  }
  // "0" is not a usable PUUID of a participant: the identity decides.
  {
    json doc = canonicalDoc();
    part(records(doc)[0], 3)["puuid"] = "0";
    EXPECT_EQ(parse(doc).history.matches.size(), 1u);
  }
  // A PUUID compares byte for byte.
  {
    json doc = canonicalDoc();
    // The trailing space is not trimmed away: the value counts as a usable PUUID of someone else,
    // so the identity entry does not rescue it.
    part(records(doc)[0], 3)["puuid"] = std::string(kCanonicalTarget) + " ";
    EXPECT_FALSE(parse(doc).ok());
  }
  // An unusable target PUUID is refused before any record is read.
  for (const char* bad : {"", " ", "0", "00000000-0000-0000-0000-000000000000"}) {
    // The document itself is valid and contains the target, so the error can only come from the
    // PUUID passed in. Its text differs from the one for a history without verifiable records.
    ParsedHistory got = parse(canonicalDoc(), bad);
    EXPECT_EQ(got.error.Text(), "无法核验目标玩家身份") << bad;
  }
}

TEST(HistoryParserTest, RecordsAreCountedSortedAndDeduplicated) {
  json doc = canonicalDoc();
  // A copy, not a reference, because the list it comes from is overwritten below while game()
  // still builds on it.
  const json base = records(doc)[0];
  auto game = [&base](int64_t id, int64_t created) {
    json r = base;
    r["gameId"] = id;
    r["gameCreation"] = created;
    return r;
  };
  json withoutTarget = game(3, 1700000300);
  // Erases by index: position 2 is participant 3. The identity entry stays behind and points to a
  // participant that is no longer there.
  withoutTarget["participants"].erase(2);
  // Inner braces follow nlohmann's rule: a list made up of pairs that start with a string becomes
  // an object, other lists become arrays. So {{\"a\", 1}} is the object for the \"not a list\"
  // case, and {5} is an array with one bad identity.
  json list = json::array({
      game(1, 1700000100),    // accepted
      withoutTarget,          // identity_unverified, game 3
      game(3, 1700000300),    // accepted: game 3 was not accepted before
      game(1, 1700000100),    // duplicate
      game(4, 0),             // accepted, undated (both time stamps 0)
      json{{"gameId", "x"}},  // invalid_record: wrong type
      json{{"gameId", 0}},    // invalid_record: id below 1
      json(5),                // invalid_record: not an object
      nullptr,                // invalid_record: empty record
      json{{"gameId", 8}, {"participants", {{"a", 1}}}},    // invalid_record: not a list
      json{{"gameId", 9}, {"participantIdentities", {5}}},  // invalid_record: bad identity
      game(6, 1700000200),                                  // accepted
      game(7, 1),                                           // accepted, undated (1970)
  });
  // Index 4 is game 4, so this line has to follow if the list is reordered. game() sets only
  // gameCreation, and a gameDate left over from the fixture could date the match.
  list[4]["gameDate"] = 0;
  records(doc) = list;
  ParsedHistory got = parse(doc);
  ASSERT_TRUE(got.ok()) << got.error.Text();
  const HistoryMeta& meta = got.history.meta;
  // 13 records split into 5 matches (games 1, 3, 4, 6, 7) and 8 exclusions, and the reasons must
  // add up to the same 8: 6 + 1 + 1.
  EXPECT_EQ(meta.returned, 13);
  EXPECT_EQ(meta.parsed, 5);
  EXPECT_EQ(meta.excluded, 8);
  EXPECT_EQ(meta.reasons,
            reasons({{"invalid_record", 6}, {"duplicate", 1}, {"identity_unverified", 1}}));
  // The dated games end in 300, 200 and 100 seconds for 3, 6 and 1. Game 7 has a creation time of
  // 1, too early to count, so it joins game 4 at the end.
  std::vector<int64_t> order;
  for (const Match& m : got.history.matches) order.push_back(m.gameId);
  // Newest first; the undated ones after, in document order.
  EXPECT_THAT(order, testing::ElementsAre(3, 6, 1, 4, 7));
}

TEST(HistoryParserTest, DocumentLevelOutcomes) {
  // The cases keep two failures apart: a value of the wrong type is a format error, while a
  // missing or null games list has a message of its own. An empty list is neither and succeeds
  // with no matches.
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // "" for success
    int returned;
    int excluded;
  };
  json none = canonicalDoc();
  json only = records(none)[0];
  only["participants"].erase(2);
  // Three copies with the same game id, yet none counts as a duplicate: an id is remembered only
  // once its record has been accepted.
  records(none) = json::array({only, only, only});
  const Case cases[] = {
      {"empty list", R"({"games":{"games":[]}})", "", 0, 0},
      {"not JSON", "{\"games\":", "战绩返回格式异常", 0, 0},
      {"top level an array", "[]", "战绩返回格式异常", 0, 0},
      {"outer games a number", R"({"games":5})", "战绩返回格式异常", 0, 0},
      {"inner games an object", R"({"games":{"games":{}}})", "战绩返回格式异常", 0, 0},
      {"no inner games", R"({"games":{}})", "战绩接口未返回 games 数组", 0, 0},
      {"null inner games", R"({"games":{"games":null}})", "战绩接口未返回 games 数组", 0, 0},
      {"no games at all", R"({})", "战绩接口未返回 games 数组", 0, 0},
      {"null document", "null", "战绩接口未返回 games 数组", 0, 0},
      {"keys in another case", R"({"Games":{"GAMES":[]}})", "", 0, 0},
      {"three records without the target", none.dump(), "战绩中没有可核验的目标玩家记录", 3, 3},
      {"nesting bomb", std::string(100000, '[') + std::string(100000, ']'), "战绩返回格式异常", 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly because several texts are not JSON and could not pass through parse(). The
    // nesting case must come back as an ordinary error instead of exhausting the stack.
    ParsedHistory got = ParseHistory(c.text, kCanonicalTarget, kNow);
    EXPECT_EQ(got.error.Text(), c.error);
    // Counts are checked on failures too: the three unverified records still report 3 returned and
    // 3 excluded next to the error.
    EXPECT_EQ(got.history.meta.returned, c.returned);
    EXPECT_EQ(got.history.meta.excluded, c.excluded);
    EXPECT_EQ(got.history.meta.parsed, 0);
    EXPECT_TRUE(got.history.matches.empty());
  }
  // Parsed once more because the table has no column for the reasons.
  ParsedHistory none3 = ParseHistory(none.dump(), kCanonicalTarget, kNow);
  EXPECT_EQ(none3.history.meta.reasons, reasons({{"identity_unverified", 3}}));
}

}  // namespace
}  // namespace mq::core
