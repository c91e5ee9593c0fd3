// Golden JSON of the page-facing records: key order and presence rules are the page's
// contract, so every expected text below is written out by hand.
#include <date/date.h>
#include <gtest/gtest.h>

#include "base/json_write.h"
#include "core/session.h"
#include "core/time_format.h"

namespace mq::core {
namespace {

using namespace std::chrono_literals;

// Builds a UTC time from calendar parts: sys_days gives the midnight of the date and the rest is
// added as durations, so nothing depends on the local time zone. The sum is in nanoseconds because
// of frac, so it converts to WallTime without a cast only while WallTime is at least that fine.
WallTime At(int y, unsigned mo, unsigned d, int h, int mi, int s,
            std::chrono::nanoseconds frac = {}) {
  return date::sys_days{date::year{y} / mo / d} + std::chrono::hours(h) +
         std::chrono::minutes(mi) + std::chrono::seconds(s) + frac;
}

// Goes through the tree form, ToJson and then Dump, so the texts in this test pin the tree. The
// streamed form is compared with that tree in records_stream_test.
template <class T>
std::string J(const T& v) {
  return json::Dump(ToJson(v));
}

// Hand-written texts of empty instances, reused inside the populated ones.
const std::string kEmptyMatch =
    R"({"gameId":0,"playedAt":null,"queueId":0,"championId":0,"win":null,"kills":null,)"
    R"("deaths":null,"assists":null,"duration":null,"gold":null,"damage":null,"cs":null,)"
    R"("items":[null,null,null,null,null,null,null],"spell1":null,"spell2":null,)"
    R"("mapId":null,"position":"","lane":"","earlyEnd":null,"runeIds":[],)"
    R"("runePrimary":null,"runeSecondary":null,"championLevel":null,"damageTaken":null,)"
    R"("visionScore":null,"wardsPlaced":null,"wardsKilled":null,"controlWards":null,)"
    R"("tripleKills":null,"quadraKills":null,"pentaKills":null,"participation":null})";
// Stats without games: the counts print as 0, while winRate and kda print null rather than 0. The
// arena and remakes keys are missing here and show up in the populated text of the Stats test.
const std::string kEmptyStats =
    R"({"games":0,"wins":0,"losses":0,"outcomeGames":0,"kdaGames":0,"winRate":null,)"
    R"("kda":null})";
const std::string kEmptyMeta =
    R"({"returned":0,"parsed":0,"excluded":0,"fetchedAt":null,"scope":""})";
const std::string kEmptyDetail =
    R"({"connectionId":0,"gameId":0,"players":[],"partial":false,)"
    R"("fetchedAt":"1970-01-01T00:00:00Z","mapId":null,"teams":[]})";
// rankMessage and masteryFetchedAt are missing because they are omitted when empty or absent,
// while masteries stays as null, which means not read.
const std::string kEmptyProfile =
    R"({"updatedAt":null,"fields":{},"privacyState":"","profileIconId":null,)"
    R"("profileIconData":"","level":null,"rankState":"","ranks":[],"masteries":null})";
const std::string kEmptyScout =
    R"({"state":"","fetchedAt":"1970-01-01T00:00:00Z","complete":false,"complete12":false,)"
    R"("complete30":false,"read":0,"champions":[],"queues":[]})";
// The text of NewParticipant(), which is why privacyState is "unknown" and historyState is
// "pending" instead of empty. It must stay below kEmptyMeta and kEmptyStats: strings at namespace
// scope in one source file are constructed in order of definition, so higher up it would join
// strings that do not exist yet.
const std::string kEmptyParticipant =
    R"({"connectionId":0,"key":"","displayName":"","team":"","identityState":"",)"
    R"("privacyState":"unknown","historyState":"pending","historyMeta":)" +
    kEmptyMeta + R"(,"cached":false,"stale":false,"stats":)" + kEmptyStats + "}";

// The fraction is cut after its last non-zero digit and disappears when it is zero: 250ms gives
// .25, 1ns needs all nine digits, and a whole second has no point at all.
TEST(RecordsJsonTest, Times) {
  EXPECT_EQ(FormatTime(At(2026, 3, 1, 12, 30, 0)), "2026-03-01T12:30:00Z");
  EXPECT_EQ(FormatTime(At(2026, 3, 1, 12, 30, 5, 250ms)), "2026-03-01T12:30:05.25Z");
  EXPECT_EQ(FormatTime(At(2026, 3, 1, 0, 0, 0, 1ns)), "2026-03-01T00:00:00.000000001Z");
  // This is 100ms before the epoch, so the stored count is negative. The split into seconds and
  // fraction has to round down: rounding toward zero would give second 0 of 1970 with a fraction
  // of minus 0.1 instead of 23:59:59.9.
  EXPECT_EQ(FormatTime(At(1969, 12, 31, 23, 59, 59, 900ms)), "1969-12-31T23:59:59.9Z");
  EXPECT_EQ(FormatTime(WallTime{}), "1970-01-01T00:00:00Z");
}

// Sets the optional parts that kEmptyMatch lacks, namely performance, arena, runeShards and
// roster, so the text fixes the place of their keys too. Zeros and false are mixed in, and they
// must print as themselves and not be taken for absent values.
TEST(RecordsJsonTest, Match) {
  Match m;
  m.performance = MatchPerformance{1, 6.25, "position", {{"damage", 7.5, 1}}};
  m.arena = ArenaResult{2, 8};
  // Larger than 4294967295, so an id squeezed through 32 bits anywhere on the way would change the
  // text.
  m.gameId = 7001234567;
  m.playedAt = At(2026, 3, 1, 12, 30, 0, 500ms);
  m.queueId = 420;
  m.championId = 157;
  m.win = true;
  m.kills = 7;
  m.deaths = 0;
  m.assists = 9;
  m.duration = 1834;
  m.gold = 12345;
  m.damage = 23456;
  m.cs = 201;
  // Seven slots whose order and gaps must survive: the third is absent and prints null, while the
  // zeros print 0. Dropping either would shift the later items to other slots.
  m.items = {3031, 0, std::nullopt, 6672, 0, 0, 3340};
  m.spell1 = 4;
  m.spell2 = 14;
  m.mapId = 11;
  m.position = "MIDDLE";
  m.lane = "MID";
  m.earlyEnd = false;
  m.runeIds = {8010, 9111};
  m.runePrimary = 8000;
  m.runeSecondary = 8400;
  // The repeated 5008 and the trailing 0 must both come out, in this order. Unlike runeIds, which
  // prints [] when empty, this key is left out of the text when there are no shards.
  m.runeShards = {5008, 5008, 0};
  m.championLevel = 16;
  m.damageTaken = 20000;
  m.visionScore = 25;
  m.wardsPlaced = 10;
  m.wardsKilled = 3;
  m.controlWards = 2;
  m.tripleKills = 1;
  m.quadraKills = 0;
  m.pentaKills = 0;
  m.participation = 62.5;
  m.roster = {{1, 100, 157, "Ann#01", true}, {6, 200, 1, "", false}};
  EXPECT_EQ(J(m),
            R"({"performance":{"version":1,"score":6.25,"basis":"position",)"
            R"("metrics":[{"key":"damage","score":7.5,"games":1}]},)"
            R"("arena":{"placement":2,"teamCount":8},)"
            R"("gameId":7001234567,"playedAt":"2026-03-01T12:30:00.5Z","queueId":420,)"
            R"("championId":157,"win":true,"kills":7,"deaths":0,"assists":9,"duration":1834,)"
            R"("gold":12345,"damage":23456,"cs":201,"items":[3031,0,null,6672,0,0,3340],)"
            R"("spell1":4,"spell2":14,"mapId":11,"position":"MIDDLE","lane":"MID",)"
            R"("earlyEnd":false,"runeIds":[8010,9111],"runePrimary":8000,"runeSecondary":8400,)"
            R"("runeShards":[5008,5008,0],"championLevel":16,"damageTaken":20000,)"
            R"("visionScore":25,"wardsPlaced":10,"wardsKilled":3,"controlWards":2,)"
            R"("tripleKills":1,"quadraKills":0,"pentaKills":0,"participation":62.5,)"
            R"("roster":[{"participantId":1,"teamId":100,"championId":157,)"
            R"("displayName":"Ann#01","target":true},{"participantId":6,"teamId":200,)"
            R"("championId":1,"displayName":"","target":false}]})");
  EXPECT_EQ(J(Match{}), kEmptyMatch);
  EXPECT_EQ(J(ArenaResult{3, std::nullopt}), R"({"placement":3})");
  // version starts at 1 in a default record, and a double of zero prints as 0.0, not 0, so the
  // number keeps its decimal form.
  EXPECT_EQ(J(MatchPerformance{}), R"({"version":1,"score":0.0,"basis":"","metrics":[]})");
}

TEST(RecordsJsonTest, Stats) {
  Stats s;
  // The rates are copied, not computed, and the values show it: 1 of 4 would be 25 and 3 of 4
  // would be 75, yet 25.5 and 75.5 are expected back. In the same way winRate below is 66.5
  // although 6 of 9 is about 66.7.
  s.arena = ArenaStats{4, 1, 2.5, 25.5, 4, 3, 75.5};
  s.remakes = 1;
  s.games = 10;
  s.wins = 6;
  s.losses = 3;
  s.outcomeGames = 9;
  s.kdaGames = 9;
  s.winRate = 66.5;
  s.kda = 3.25;
  EXPECT_EQ(J(s),
            R"({"arena":{"placementGames":4,"firstPlaces":1,"averagePlace":2.5,)"
            R"("firstPlaceRate":25.5,"topHalfGames":4,"topHalf":3,"topHalfRate":75.5},)"
            R"("remakes":1,"games":10,"wins":6,"losses":3,"outcomeGames":9,"kdaGames":9,)"
            R"("winRate":66.5,"kda":3.25})");
  EXPECT_EQ(J(Stats{}), kEmptyStats);
  EXPECT_EQ(J(ArenaStats{}),
            R"({"placementGames":0,"firstPlaces":0,"averagePlace":null,"firstPlaceRate":null,)"
            R"("topHalfGames":0,"topHalf":0,"topHalfRate":null})");
}

TEST(RecordsJsonTest, HistoryRecords) {
  HistoryMeta meta;
  meta.service = HistoryServiceState{"RateLimited", At(2026, 3, 1, 12, 31, 0)};
  meta.checkedAt = At(2026, 3, 1, 12, 30, 1, 123ms);
  meta.returned = 20;
  meta.parsed = 18;
  meta.excluded = 2;
  // The text lists "duplicate" before "invalid_record", so the expected keys follow sorted order
  // and not the order of insertion used here.
  meta.reasons = {{"invalid_record", 1}, {"duplicate", 1}};
  meta.fetchedAt = At(2026, 3, 1, 12, 30, 0);
  meta.scope = "最近 20 场";
  EXPECT_EQ(J(meta),
            R"({"service":{"code":"RateLimited","retryAt":"2026-03-01T12:31:00Z"},)"
            R"("checkedAt":"2026-03-01T12:30:01.123Z","returned":20,"parsed":18,"excluded":2,)"
            R"("reasons":{"duplicate":1,"invalid_record":1},)"
            R"("fetchedAt":"2026-03-01T12:30:00Z","scope":"最近 20 场"})");
  EXPECT_EQ(J(HistoryMeta{}), kEmptyMeta);
  EXPECT_EQ(J(HistoryServiceState{}), R"({"code":""})");

  // meta is left at its defaults, so kEmptyMeta can be spliced into the expected text. The default
  // page checked after this one shows which keys vanish when unset: responseId, queueId, requests
  // and limitReason. The two offsets and hasMore stay.
  HistoryPage page;
  page.responseId = 42;
  page.queueId = 420;
  page.requests = 2;
  page.matches = {Match{}};
  page.offset = 20;
  page.nextOffset = 40;
  page.hasMore = true;
  page.limitReason = "range_limited";
  EXPECT_EQ(J(page), R"({"responseId":42,"queueId":420,"requests":2,"matches":[)" + kEmptyMatch +
                         R"(],"meta":)" + kEmptyMeta +
                         R"(,"offset":20,"nextOffset":40,"hasMore":true,)"
                         R"("limitReason":"range_limited"})");
  EXPECT_EQ(J(HistoryPage{}), R"({"matches":[],"meta":)" + kEmptyMeta +
                                  R"(,"offset":0,"nextOffset":0,"hasMore":false})");

  EXPECT_EQ(J(HistoryResult{{Match{}}, {}}),
            R"({"matches":[)" + kEmptyMatch + R"(],"meta":)" + kEmptyMeta + "}");
  EXPECT_EQ(J(HistoryResult{}), R"({"matches":[],"meta":)" + kEmptyMeta + "}");

  // Positional values in the order mixedOnly, queueId, offset, mixedOffset, remainingPages;
  // distinct numbers make a swapped pair visible. mixedOnly is written here, but the default
  // request below drops it because it is false.
  EXPECT_EQ(J(HistoryPageRequest{true, 450, 20, 57, 3}),
            R"({"mixedOnly":true,"queueId":450,"offset":20,"mixedOffset":57,"remainingPages":3})");
  EXPECT_EQ(J(HistoryPageRequest{}),
            R"({"queueId":0,"offset":0,"mixedOffset":0,"remainingPages":0})");

  EXPECT_EQ(J(HistoryQueueVerification{420, "verified", 60, 20, 18}),
            R"({"queueId":420,"state":"verified","mixed":60,"filtered":20,"compared":18})");
  EXPECT_EQ(J(HistoryQueueVerification{}),
            R"({"queueId":0,"state":"","mixed":0,"filtered":0,"compared":0})");
}

TEST(RecordsJsonTest, MatchDetailAndTimeline) {
  MatchDetail d;
  d.connectionId = 3;
  d.gameId = 7001234567;
  // Positional, so reordering the members of MatchPlayer would shift these values: id, name, team,
  // target, the match summary, then damage share, gold share and participation. The last three
  // differ so that one written under another's key fails.
  d.players = {{1, "Ann#01", 100, true, Match{}, 31.5, 22.25, 62.5}};
  d.partial = true;
  d.fetchedAt = At(2026, 3, 1, 13, 0, 0);
  d.mapId = 11;
  d.teams = {{100, 9, 0, 1, 2, std::nullopt, 3}};
  const std::string detail =
      R"({"connectionId":3,"gameId":7001234567,"players":[{"participantId":1,)"
      R"("displayName":"Ann#01","teamId":100,"target":true,"summary":)" +
      kEmptyMatch +
      R"(,"damageShare":31.5,"goldShare":22.25,"participation":62.5}],"partial":true,)"
      R"("fetchedAt":"2026-03-01T13:00:00Z","mapId":11,"teams":[{"teamId":100,"towers":9,)"
      R"("dragons":0,"barons":1,"inhibitors":2,"heralds":null,"hordes":3}]})";
  EXPECT_EQ(J(d), detail);
  EXPECT_EQ(J(MatchDetail{}), kEmptyDetail);
  EXPECT_EQ(J(MatchPlayer{}), R"({"participantId":0,"displayName":"","teamId":0,"target":false,)"
                              R"("summary":)" +
                                  kEmptyMatch +
                                  R"(,"damageShare":null,"goldShare":null,"participation":null})");
  EXPECT_EQ(J(MatchTeam{}), R"({"teamId":0,"towers":null,"dragons":null,"barons":null,)"
                            R"("inhibitors":null,"heralds":null,"hordes":null})");

  MatchTimeline t;
  t.connectionId = 3;
  t.gameId = 5;
  // One frame at 60000 with two players. Player 1 has gold, a cs of 0, a level and a position;
  // player 2 has only an id, so its gold, cs and level print null while its position key is left
  // out.
  t.frames = {{60000, {{1, 500, 0, 1, TimelinePosition{554, 581}}, {2, {}, {}, {}, {}}}}};
  // Sets only some fields. The others still print, as 0 or as an empty string, so the two events
  // differ in their keys only by position.
  TimelineEvent e;
  e.timestamp = 61234;
  e.type = "CHAMPION_KILL";
  e.killerId = 1;
  e.victimId = 6;
  e.position = TimelinePosition{7000, 7100};
  // Fills fields the kill event leaves at their defaults, so that between the two events their
  // keys are seen with real values. It has no position, and that key is missing from its text.
  TimelineEvent item;
  item.timestamp = 62000;
  item.type = "ITEM_UNDO";
  item.participantId = 2;
  item.teamId = 100;
  item.itemId = 1055;
  item.beforeId = 1055;
  item.afterId = 0;
  item.skillSlot = 2;
  item.monster = "DRAGON";
  item.building = "INHIBITOR_BUILDING";
  t.events = {e, item};
  t.fetchedAt = At(2026, 3, 1, 13, 0, 1);
  t.detail = MatchDetail{};
  EXPECT_EQ(J(t),
            R"({"connectionId":3,"gameId":5,"frames":[{"timestamp":60000,"players":[)"
            R"({"participantId":1,"gold":500,"cs":0,"level":1,"position":{"x":554,"y":581}},)"
            R"({"participantId":2,"gold":null,"cs":null,"level":null}]}],"events":[)"
            R"({"timestamp":61234,"type":"CHAMPION_KILL","participantId":0,"killerId":1,)"
            R"("victimId":6,"teamId":0,"itemId":0,"beforeId":0,"afterId":0,"skillSlot":0,)"
            R"("monster":"","building":"","position":{"x":7000,"y":7100}},)"
            R"({"timestamp":62000,"type":"ITEM_UNDO","participantId":2,"killerId":0,)"
            R"("victimId":0,"teamId":100,"itemId":1055,"beforeId":1055,"afterId":0,)"
            R"("skillSlot":2,"monster":"DRAGON","building":"INHIBITOR_BUILDING"}],)"
            R"("partial":false,"fetchedAt":"2026-03-01T13:00:01Z","detail":)" +
                kEmptyDetail + "}");
  EXPECT_EQ(J(MatchTimeline{}), R"({"connectionId":0,"gameId":0,"frames":[],"events":[],)"
                                R"("partial":false,"fetchedAt":"1970-01-01T00:00:00Z"})");
  EXPECT_EQ(J(TimelineFrame{}), R"({"timestamp":0,"players":[]})");
}

TEST(RecordsJsonTest, Profile) {
  Profile p;
  p.updatedAt = At(2026, 3, 1, 12, 0, 0);
  // The map sorts its keys, so "level" comes first in the text although the rank entry is listed
  // first here. The failed entry has no time, and its fetchedAt prints null instead of
  // disappearing.
  p.fields = {{"rank/RANKED_SOLO_5x5", {"failed", std::nullopt}},
              {"level", {"ready", At(2026, 3, 1, 11, 59, 0)}}};
  p.privacyState = "public";
  p.profileIconId = 29;
  p.profileIconData = "data:image/png;base64,AAAA";
  p.level = 312;
  p.rankState = "ready";
  p.rankMessage = "段位来自客户端";
  Rank r;
  r.queue = "RANKED_SOLO_5x5";
  r.tier = "GOLD";
  r.division = "II";
  r.lp = 45;
  r.wins = 60;
  r.losses = 0;
  r.source = "sgp";
  r.seasonId = 15;
  r.highestTier = "PLATINUM";
  r.highestDivision = "IV";
  r.previousHighestTier = "GOLD";
  r.previousHighestDivision = "I";
  r.previousTier = "SILVER";
  r.previousDivision = "III";
  // The default entry keeps queue, tier, division, lp, wins and losses, the first three as empty
  // strings and the others as null, and drops every key from source onward.
  p.ranks = {r, Rank{}};
  p.masteries = std::vector<ChampionMastery>{{157, 7, 1234567}};
  p.masteryFetchedAt = At(2026, 3, 1, 11, 58, 0);
  EXPECT_EQ(J(p),
            R"({"updatedAt":"2026-03-01T12:00:00Z","fields":{"level":{"state":"ready",)"
            R"("fetchedAt":"2026-03-01T11:59:00Z"},"rank/RANKED_SOLO_5x5":{"state":"failed",)"
            R"("fetchedAt":null}},"privacyState":"public","profileIconId":29,)"
            R"("profileIconData":"data:image/png;base64,AAAA","level":312,"rankState":"ready",)"
            R"("rankMessage":"段位来自客户端","ranks":[{"queue":"RANKED_SOLO_5x5","tier":"GOLD",)"
            R"("division":"II","lp":45,"wins":60,"losses":0,"source":"sgp","seasonId":15,)"
            R"("highestTier":"PLATINUM","highestDivision":"IV","previousHighestTier":"GOLD",)"
            R"("previousHighestDivision":"I","previousTier":"SILVER","previousDivision":"III"},)"
            R"({"queue":"","tier":"","division":"","lp":null,"wins":null,"losses":null}],)"
            R"("masteries":[{"championId":157,"level":7,"points":1234567}],)"
            R"("masteryFetchedAt":"2026-03-01T11:58:00Z"})");
  EXPECT_EQ(J(Profile{}), kEmptyProfile);
  // Read and none found is an empty list, not "not read".
  Profile none;
  // emplace() makes the optional hold an empty list. Assigning {} would clear the optional
  // instead, and the text would then be null.
  none.masteries.emplace();
  EXPECT_NE(J(none).find(R"("masteries":[])"), std::string::npos);
}

TEST(RecordsJsonTest, AnalysisAndScouting) {
  PlayerAnalysis a;
  a.state = "ready";
  a.grade = "A";
  a.score = 7.3;
  a.games = 25;
  a.scoredGames = 22;
  a.comparedGames = 20;
  a.basis = "mixed";
  a.provisional = false;
  a.confidence = "medium";
  a.metrics = {{"damage", 7.5, 20}, {"kda", 6.1, 2}};
  const std::string analysis =
      R"({"version":1,"state":"ready","grade":"A","score":7.3,"games":25,"scoredGames":22,)"
      R"("comparedGames":20,"basis":"mixed","provisional":false,"confidence":"medium",)"
      R"("metrics":[{"key":"damage","score":7.5,"games":20},{"key":"kda","score":6.1,"games":2}]})";
  EXPECT_EQ(J(a), analysis);
  // The defaults are not all zero or empty: a fresh analysis has version 1 and is insufficient,
  // basic, provisional and of low confidence, with a null score.
  EXPECT_EQ(J(PlayerAnalysis{}),
            R"({"version":1,"state":"insufficient","score":null,"games":0,"scoredGames":0,)"
            R"("comparedGames":0,"basis":"basic","provisional":true,"confidence":"low",)"
            R"("metrics":[]})");

  ScoutReport r;
  r.responseId = 9;
  r.modelVersion = 3;
  r.state = "partial";
  r.retained = true;
  r.fetchedAt = At(2026, 3, 1, 12, 0, 0);
  // In the report, season is a named span with a start and an end; in each queue the same key
  // holds a Stats block. Both occur in the expected text.
  r.season = ScoutSeason{"S2026", At(2026, 1, 8, 0, 0, 0), At(2027, 1, 6, 0, 0, 0)};
  r.complete12 = true;
  r.complete30 = true;
  r.read = 57;
  r.message = "保留上次统计";
  r.reason = "range_limited";
  r.retryAt = At(2026, 3, 1, 12, 1, 0);
  r.pagesRead = 3;
  r.coverageEndsAt = At(2026, 2, 1, 9, 0, 0);
  // Champion 157 has games, mastery and one queue. Champion 1 has none of them: games prints null,
  // the mastery key vanishes and queues prints [].
  r.champions = {{157, 4, ChampionMastery{157, 7, 123456}, {{420, Stats{}, {5.5, 2.25, 7.75}}}},
                 {1, std::nullopt, std::nullopt, {}}};
  ScoutQueue q;
  q.analysis = a;
  q.coverage = ScoutCoverage{At(2026, 3, 1, 12, 0, 0), true, true, false};
  q.queueId = 420;
  q.positions = {{"MIDDLE", 3}};
  r.queues = {q, ScoutQueue{}};
  EXPECT_EQ(J(r),
            R"({"responseId":9,"modelVersion":3,"state":"partial","retained":true,)"
            R"("fetchedAt":"2026-03-01T12:00:00Z","season":{"name":"S2026",)"
            R"("start":"2026-01-08T00:00:00Z","end":"2027-01-06T00:00:00Z"},"complete":false,)"
            R"("complete12":true,"complete30":true,"read":57,"message":"保留上次统计",)"
            R"("reason":"range_limited","retryAt":"2026-03-01T12:01:00Z","pagesRead":3,)"
            R"("coverageEndsAt":"2026-02-01T09:00:00Z","champions":[{"championId":157,)"
            R"("games":4,"mastery":{"championId":157,"level":7,"points":123456},"queues":[)"
            R"({"queueId":420,"stats":)" +
                kEmptyStats +
                R"(,"average":[5.5,2.25,7.75]}]},{"championId":1,"games":null,"queues":[]}],)"
                R"("queues":[{"analysis":)" +
                analysis +
                R"(,"coverage":{"fetchedAt":"2026-03-01T12:00:00Z","complete":true,)"
                R"("complete12":true,"complete30":false},"queueId":420,"season":)" +
                kEmptyStats + R"(,"twelve":)" + kEmptyStats + R"(,"month":)" + kEmptyStats +
                R"(,"positions":[{"position":"MIDDLE","games":3}]},{"queueId":0,"season":)" +
                kEmptyStats + R"(,"twelve":)" + kEmptyStats + R"(,"month":)" + kEmptyStats +
                R"(,"positions":[]}]})");
  EXPECT_EQ(J(ScoutReport{}), kEmptyScout);
  EXPECT_EQ(J(ScoutHeroQueue{}), R"({"queueId":0,"stats":)" + kEmptyStats + R"(,"average":[]})");

  EXPECT_EQ(J(TeamRating{420, 1, 5, "大腿", "输出较好"}),
            R"({"queueId":420,"place":1,"rated":5,"label":"大腿","reason":"输出较好"})");
  EXPECT_EQ(J(TeamRating{}), R"({"queueId":0,"place":0,"rated":0,"label":"","reason":""})");
}

TEST(RecordsJsonTest, ParticipantAndSnapshot) {
  Participant p = NewParticipant();
  p.responseId = 77;
  // Set here and expected nowhere in the text below: the token stays inside the program, and
  // adding it to the written keys would fail this comparison.
  p.groupToken = "party-token-never-shown";
  p.premadeLabel = "A";
  p.premadeGroup = "ally-ab12";
  p.premadeSize = 2;
  p.groupSource = "lcu";
  p.position = "mid";
  p.connectionId = 3;
  p.key = "p-1";
  p.puuid = "p-1";
  p.displayName = "Ann#01";
  p.team = "ally";
  p.championId = 157;
  p.championState = "selected";
  p.identityState = "known";
  p.privacyState = "public";
  p.historyState = "ready";
  p.history = {Match{}};
  p.cached = true;
  p.stale = true;
  p.error = "暂未取得这份数据";
  // These shared pointers print the record they point to. A null one leaves its key out, which is
  // why profile, scout and teamRating do not occur in kEmptyParticipant.
  p.profile = std::make_shared<const Profile>();
  p.scout = std::make_shared<const ScoutReport>();
  p.teamRating = std::make_shared<const TeamRating>(TeamRating{420, 2, 4, "主力", "表现较均衡"});
  EXPECT_EQ(J(p),
            R"({"responseId":77,"premadeLabel":"A","premadeGroup":"ally-ab12","premadeSize":2,)"
            R"("groupSource":"lcu","position":"mid","connectionId":3,"key":"p-1","puuid":"p-1",)"
            R"("displayName":"Ann#01","team":"ally","championId":157,"championState":"selected",)"
            R"("identityState":"known","privacyState":"public","historyState":"ready",)"
            R"("history":[)" +
                kEmptyMatch + R"(],"historyMeta":)" + kEmptyMeta +
                R"(,"cached":true,"stale":true,"stats":)" + kEmptyStats +
                R"(,"error":"暂未取得这份数据","profile":)" + kEmptyProfile + R"(,"scout":)" +
                kEmptyScout +
                R"(,"teamRating":{"queueId":420,"place":2,"rated":4,"label":"主力",)"
                R"("reason":"表现较均衡"}})");
  EXPECT_EQ(J(NewParticipant()), kEmptyParticipant);

  // The time passed in becomes updatedAt, and 10ms prints as .01. A fresh snapshot starts in stage
  // "disconnected" with its optional keys missing; analysisBrief, gameMode, mapId, gameVersion,
  // message and review show up once they are set below.
  Snapshot s = NewSnapshot(At(2026, 3, 1, 12, 0, 0, 10ms));
  EXPECT_EQ(J(s), R"({"groupCoverage":0,"groupStatus":"","connectionId":0,"selfKey":"",)"
                  R"("knownCount":0,"readyCount":0,"rosterError":"","generation":0,"phase":"",)"
                  R"("stage":"disconnected","connected":false,"region":"","gameId":0,)"
                  R"("queueId":0,"scoutQueue":0,"actualScoutQueue":0,"frozen":false,)"
                  R"("updatedAt":"2026-03-01T12:00:00.01Z","participants":[]})");

  s.analysisBrief = std::make_shared<const AnalysisBriefState>(
      AnalysisBriefState{true, "team", false, "sent", At(2026, 3, 1, 12, 0, 2)});
  s.groupCoverage = 2;
  s.groupStatus = "partial";
  s.gameMode = "CLASSIC";
  s.mapId = 11;
  s.gameVersion = "15.3.1";
  s.connectionId = 3;
  s.selfKey = "p-1";
  s.knownCount = 1;
  s.readyCount = 1;
  s.rosterError = "客户端暂未提供名单";
  s.generation = 12;
  s.phase = "ChampSelect";
  s.stage = "preparing";
  s.connected = true;
  s.region = "CN";
  s.gameId = 7001234567;
  s.queueId = 420;
  s.scoutQueue = 0;
  s.actualScoutQueue = 420;
  s.participants = {NewParticipant()};
  s.message = "正在读取";
  // The game id is one less than the snapshot's 7001234567, so a review that printed the id of the
  // snapshot around it would fail.
  MatchReview review{1,  3, 7001234566, "CN", "p-1", 420, 420, At(2026, 3, 1, 11, 0, 0),
                     "ready", {NewParticipant()}, MatchDetail{}};
  s.review = std::make_shared<const MatchReview>(review);
  EXPECT_EQ(J(s),
            R"({"analysisBrief":{"enabled":true,"audience":"team","includeSelf":false,)"
            R"("status":"sent","updatedAt":"2026-03-01T12:00:02Z"},"groupCoverage":2,)"
            R"("groupStatus":"partial","gameMode":"CLASSIC","mapId":11,"gameVersion":"15.3.1",)"
            R"("connectionId":3,"selfKey":"p-1","knownCount":1,"readyCount":1,)"
            R"("rosterError":"客户端暂未提供名单","generation":12,"phase":"ChampSelect",)"
            R"("stage":"preparing","connected":true,"region":"CN","gameId":7001234567,)"
            R"("queueId":420,"scoutQueue":0,"actualScoutQueue":420,"frozen":false,)"
            R"("updatedAt":"2026-03-01T12:00:00.01Z","participants":[)" +
                kEmptyParticipant + R"(],"message":"正在读取","review":{"modelVersion":1,)"
                R"("connectionId":3,"gameId":7001234566,"region":"CN","selfKey":"p-1",)"
                R"("queueId":420,"scoutQueue":420,"capturedAt":"2026-03-01T11:00:00Z",)"
                R"("state":"ready","participants":[)" +
                kEmptyParticipant + R"(],"result":)" + kEmptyDetail + "}}");

  EXPECT_EQ(J(MatchReview{}), R"({"connectionId":0,"gameId":0,"region":"","selfKey":"",)"
                              R"("queueId":0,"scoutQueue":0,)"
                              R"("capturedAt":"1970-01-01T00:00:00Z","state":"",)"
                              R"("participants":[]})");
  EXPECT_EQ(J(AnalysisBriefState{}), R"({"enabled":false,"audience":"","includeSelf":false,)"
                                     R"("status":"","updatedAt":"1970-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace mq::core

namespace mq::core {
namespace {

// The page's queue-page request read back: its own written form round-trips, absent members
// keep zero, and a member of the wrong type or beyond int fails the whole request.
TEST(HistoryPageRequestJson, ReadsThePagesRequestObject) {
  const HistoryPageRequest full{true, 450, 20, 57, 3};
  Result<HistoryPageRequest> back = DecodeHistoryPageRequest(ToJson(full));
  // Must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, full);

  // Three tolerances in one object: unknown members are skipped, offset and mixedOffset are
  // missing and stay 0, and a null mixedOnly counts as absent and stays false.
  Result<HistoryPageRequest> partial = DecodeHistoryPageRequest(
      json::Value::parse(R"({"queueId":420,"remainingPages":2,"unknown":"x","mixedOnly":null})"));
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(*partial, (HistoryPageRequest{false, 420, 0, 0, 2}));

  // A null root is refused although a null member is accepted. 4294967296 is 2 to the power 32:
  // cut to 32 bits it would become 0 and look like a valid request, so the range has to be checked
  // before narrowing.
  for (const char* bad : {R"([])", R"("x")", R"(null)", R"({"queueId":"420"})",
                          R"({"offset":1.5})", R"({"mixedOnly":1})",
                          R"({"remainingPages":4294967296})"}) {
    Result<HistoryPageRequest> r = DecodeHistoryPageRequest(json::Value::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    // All seven failures, whether wrong root, wrong type, fraction or out of range, carry the same
    // error kind.
    EXPECT_TRUE(Is(r.error(), ErrorKind::kJsonType)) << bad;
  }
}

}  // namespace
}  // namespace mq::core
