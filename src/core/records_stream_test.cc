// The streamed text of every page-facing record is the text of its tree: a large generated
// snapshot with every optional part present, awkward strings and awkward numbers, and the
// empty records. The tree's text itself is pinned by the golden texts of records_json_test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "base/json_write.h"
#include "core/session.h"

namespace mq::core {
namespace {

using namespace std::chrono_literals;

template <class T>
std::string streamed(const T& v) {
  json::Writer w;
  WriteJson(w, v);
  return std::move(w).Take();
}

// The tree's text is the reference here. The check only shows that both forms agree; whether a key
// belongs in the text is settled by the golden test.
template <class T>
void expectSameText(const T& v) {
  EXPECT_EQ(streamed(v), json::Dump(ToJson(v)));
}

// Strings and numbers that take every path of the writer: escapes, control characters,
// invalid UTF-8 (replaced), a lone surrogate's bytes, four-byte characters, and doubles that
// print in every form.
const std::string kStrings[] = {
    "",
    "plain",
    "大腿 输出较好",
    "quote \" backslash \\ slash /",
    std::string("\b\f\n\r\t\x01\x1f\x7f", 8) + std::string(1, '\0') + "end",
    "broken \xff\xfe tail",
    "cut \xe4\xb8",
    "surrogate \xed\xa0\x80 bytes",
    "overlong \xc0\xaf",
    "emoji \xf0\x9f\x98\x80",
    "past max \xf4\x90\x80\x80",
    "\xe4\xb8\xad\xc3",
};
// The last three are not finite and have no JSON form, so null is expected for them, as
// WriterValuesMatchTheTreeText spells out. 5e-324 is the smallest positive double and max() the
// largest, the two ends of the range.
const double kDoubles[] = {0.0,
                           -0.0,
                           0.1,
                           1.0,
                           6.25,
                           -12345.678,
                           1e21,
                           1e-7,
                           123456789012345680.0,
                           5e-324,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};

// Wraps the index, so callers may pass any sum of indexes: pick(kStrings, 13) is entry 1 of the 12
// strings, "plain". Returns a reference into the list, which lives as long as the program for the
// two lists here.
template <class T, size_t N>
const T& pick(const T (&list)[N], size_t i) {
  return list[i % N];
}

// Builds a match from i alone, so every run gives the same text. Different moduli turn the
// optional parts on and off, and consecutive indexes therefore cover many combinations: i = 0 has
// a roster but no performance, arena, playedAt or win, while i = 1 has those four and no roster.
Match generatedMatch(size_t i) {
  Match m;
  if (i % 3 != 0) {
    m.performance = MatchPerformance{
        1,
        pick(kDoubles, i),
        pick(kStrings, i),
        {{"damage", pick(kDoubles, i + 1), int(i)}, {pick(kStrings, i + 2), 7.5, -1}}};
  }
  if (i % 4 == 1)
    m.arena = ArenaResult{int(i % 8) + 1, i % 2 ? std::optional<int>(8) : std::nullopt};
  // Every fifth match carries the largest int64, which a double cannot hold exactly, so a path
  // that goes through floating point would show.
  m.gameId = i % 5 == 0 ? std::numeric_limits<int64_t>::max() : 7000000000 + int64_t(i);
  if (i % 6 != 0) m.playedAt = WallTime{} + std::chrono::milliseconds(1700000000123 + int64_t(i));
  m.queueId = 420;
  m.championId = int(i);
  // Three outcomes: even i leaves win absent, 1, 5, 9 give true and 3, 7, 11 give false.
  if (i % 2) m.win = i % 4 == 1;
  m.kills = int(i);
  if (i % 3) m.deaths = std::numeric_limits<int>::min();
  m.assists = std::numeric_limits<int>::max();
  m.duration = 1834;
  m.items = {3031, 0, std::nullopt, 6672, 0, std::nullopt, 3340};
  m.spell1 = 4;
  m.position = pick(kStrings, i + 3);
  m.lane = "BOTTOM";
  m.earlyEnd = false;
  if (i % 2) m.runeIds = {8005, 9111, 9104, 8014, 8139, 8135};
  if (i % 3) m.runeShards = {5005, 5008, 5002};
  m.participation = pick(kDoubles, i + 4);
  // Ten peers with ids 1 to 10, five on team 100 and five on team 200, with id 4 as the target.
  // Their names run through ten of the twelve strings.
  if (i % 2 == 0) {
    for (int k = 0; k < 10; ++k) {
      m.roster.push_back(
          MatchPeer{k + 1, k < 5 ? 100 : 200, 100 + k, pick(kStrings, i + k), k == 3});
    }
  }
  return m;
}

std::shared_ptr<const Profile> generatedProfile(size_t i) {
  auto p = std::make_shared<Profile>();
  p->updatedAt = WallTime{} + std::chrono::seconds(1700000000 + int64_t(i));
  p->fields["level"] = FieldFreshness{"ready", WallTime{} + 5s};
  // Uses an awkward string as a map key, so escaping and replacement are tested on keys too; i = 0
  // gives the empty key.
  p->fields[pick(kStrings, i)] = FieldFreshness{"failed", std::nullopt};
  p->privacyState = "public";
  p->profileIconId = 4568;
  p->profileIconData = "data:image/png;base64,iVBORw0KGgo=";
  p->rankState = "ready";
  p->rankMessage = pick(kStrings, i + 1);
  Rank r;
  r.queue = "RANKED_SOLO_5x5";
  r.tier = "GOLD";
  r.lp = 57;
  r.source = "sgp";
  r.seasonId = 14;
  r.highestTier = "PLATINUM";
  p->ranks = {r, Rank{}};
  // Covers three states of masteries: a list holding the smallest int64 and a default entry for 0,
  // 3, 6, an empty list with a read time for 1, 4, 7, and absent for 2, 5, 8.
  if (i % 3 == 0) {
    p->masteries = std::vector<ChampionMastery>{{1, 7, std::numeric_limits<int64_t>::min()}, {}};
  } else if (i % 3 == 1) {
    p->masteries = std::vector<ChampionMastery>{};
    p->masteryFetchedAt = WallTime{} + 1h;
  }
  return p;
}

std::shared_ptr<const ScoutReport> generatedScout(size_t i) {
  auto r = std::make_shared<ScoutReport>();
  // Above the range of int64 for the small i used here, so it prints correctly only if it is
  // treated as unsigned throughout.
  r->responseId = std::numeric_limits<uint64_t>::max() - i;
  r->modelVersion = 3;
  r->state = "ready";
  r->retained = i % 2 == 0;
  r->fetchedAt = WallTime{} + std::chrono::nanoseconds(1700000000123456789);
  r->season = ScoutSeason{pick(kStrings, i), WallTime{}, WallTime{} + 24h};
  r->read = 100;
  r->message = pick(kStrings, i + 5);
  if (i % 2) r->retryAt = WallTime{} + 90s;
  r->pagesRead = int(i);
  // Champions 1, 3 and 5 have games, 2 has a mastery and 4 has neither. The last average is entry
  // c + 7 of kDoubles, which is NaN for champion 4 and infinity for champion 5, so null is also
  // seen inside an array.
  for (int c = 1; c <= 5; ++c) {
    ScoutChampion ch;
    ch.championId = c;
    if (c % 2) ch.games = c;
    if (c == 2) ch.mastery = ChampionMastery{c, 5, 123456};
    ScoutHeroQueue q;
    q.queueId = 420;
    q.stats.games = c;
    q.stats.winRate = pick(kDoubles, i + size_t(c));
    q.average = {pick(kDoubles, size_t(c)), 2.5, pick(kDoubles, size_t(c) + 7)};
    ch.queues = {q, ScoutHeroQueue{}};
    r->champions.push_back(ch);
  }
  // Only queue 420 gets an analysis and coverage, so one list holds both an entry with these keys
  // and one without.
  for (int q : {420, 440}) {
    ScoutQueue sq;
    sq.queueId = q;
    if (q == 420) {
      PlayerAnalysis a;
      a.state = "ready";
      a.grade = "S";
      a.score = pick(kDoubles, i);
      a.metrics = {{"kda", 8.5, 10}};
      sq.analysis = a;
      sq.coverage = ScoutCoverage{WallTime{} + 2h, true, false, true};
    }
    sq.season.arena = ArenaStats{3, 1, 2.5, pick(kDoubles, i + 2), 2, 1, std::nullopt};
    sq.season.remakes = 1;
    sq.positions = {{"TOP", 3}, {pick(kStrings, i), 1}};
    r->queues.push_back(sq);
  }
  return r;
}

Participant generatedRow(size_t i) {
  Participant p = NewParticipant();
  p.responseId = i;
  p.premadeLabel = i % 2 ? "A" : "";
  p.premadeSize = int(i % 3);
  p.position = "mid";
  p.connectionId = 3;
  p.key = "puuid-" + std::to_string(i);
  p.puuid = p.key;
  p.displayName = pick(kStrings, i) + "#CN1";
  p.team = i < 5 ? "ally" : "enemy";
  p.championId = int(i) * 7;
  p.identityState = "known";
  p.historyState = "ready";
  // Row i uses indexes i * 20 to i * 20 + 19, so no index repeats across rows: rows 0 to 9 cover 0
  // to 199.
  for (size_t k = 0; k < 20; ++k) p.history.push_back(generatedMatch(i * 20 + k));
  p.historyMeta.service = HistoryServiceState{"SGP_RATE_LIMITED", WallTime{} + 30s};
  p.historyMeta.checkedAt = WallTime{} + 10s;
  p.historyMeta.returned = 20;
  p.historyMeta.reasons = {{"remake", 1}, {pick(kStrings, i), 2}};
  p.historyMeta.fetchedAt = WallTime{} + 20s;
  p.historyMeta.scope = "sgp";
  p.stale = i % 2 == 1;
  p.stats.winRate = pick(kDoubles, i);
  p.stats.kda = 3.25;
  p.error = pick(kStrings, i + 1);
  // Row 4 lacks a profile, row 5 a scout report and the even rows a rating, so null pointers
  // appear in the middle of a loaded snapshot.
  if (i != 4) p.profile = generatedProfile(i);
  if (i != 5) p.scout = generatedScout(i);
  if (i % 2)
    p.teamRating = std::make_shared<TeamRating>(TeamRating{420, 1, 5, "大腿", pick(kStrings, i)});
  return p;
}

Snapshot generatedSnapshot() {
  Snapshot s = NewSnapshot(WallTime{} + std::chrono::milliseconds(1767225600250));
  s.analysisBrief = std::make_shared<AnalysisBriefState>(
      AnalysisBriefState{true, "team", false, pick(kStrings, 3), WallTime{} + 1s});
  s.groupCoverage = 7;
  s.groupStatus = "partial";
  s.gameMode = "CLASSIC";
  s.mapId = 11;
  s.gameVersion = "14.1.1";
  s.connectionId = 3;
  s.selfKey = "puuid-0";
  s.rosterError = pick(kStrings, 4);
  s.generation = std::numeric_limits<uint64_t>::max();
  s.phase = "InProgress";
  s.stage = "in-game";
  s.connected = true;
  s.region = "HN1";
  s.gameId = 7200000001;
  s.frozen = true;
  for (size_t i = 0; i < 10; ++i) s.participants.push_back(generatedRow(i));
  s.message = pick(kStrings, 5);
  auto review = std::make_shared<MatchReview>();
  review->modelVersion = 2;
  review->state = "partial";
  // One full row and one fresh row, so participants are also written nested inside a review.
  review->participants = {generatedRow(2), NewParticipant()};
  MatchDetail d;
  d.gameId = 7200000001;
  d.players = {MatchPlayer{1, pick(kStrings, 9), 100, true, generatedMatch(1), 23.5, std::nullopt,
                           pick(kDoubles, 6)},
               MatchPlayer{}};
  d.partial = true;
  d.mapId = 11;
  d.teams = {MatchTeam{100, 3, 2, 1, 0, 1, std::nullopt}, MatchTeam{}};
  review->result = d;
  s.review = review;
  return s;
}

TEST(RecordsStreamTest, LoadedSnapshotStreamsTheTreeText) {
  const Snapshot s = generatedSnapshot();
  const std::string text = ToJsonText(s);
  // A guard on the generator: a snapshot that lost its rows would still agree with its tree, but
  // would prove little.
  ASSERT_GT(text.size(), 100000u);
  EXPECT_EQ(text, json::Dump(ToJson(s)));
  EXPECT_EQ(streamed(s), text);
  // Broken strings came out as U+FFFD, so the text reads back.
  EXPECT_TRUE(json::Out::accept(text));
}

TEST(RecordsStreamTest, AKeptBufferHoldsOnlyTheNewText) {
  // Whatever the buffer held before (nothing, less, more, the same text and more) is gone.
  const Snapshot loaded = generatedSnapshot();
  const Snapshot empty = NewSnapshot(WallTime{});
  const std::string loadedText = ToJsonText(loaded);
  const std::string emptyText = ToJsonText(empty);
  // Each starting buffer receives a large, a small and again a large text, so it is overwritten
  // when it is too short, when it is longer than needed and right after shrinking. The last start
  // is 3 MiB of braces.
  for (const std::string& before :
       {std::string(), std::string(10, 'x'), loadedText + "tail", std::string(3 << 20, '{')}) {
    std::string kept = before;
    ToJsonText(loaded, kept);
    EXPECT_EQ(kept, loadedText);
    ToJsonText(empty, kept);
    EXPECT_EQ(kept, emptyText);
    ToJsonText(loaded, kept);
    EXPECT_EQ(kept, loadedText);
  }
}

TEST(RecordsStreamTest, EveryRecordStreamsTheTreeText) {
  expectSameText(Snapshot{});
  expectSameText(NewSnapshot(WallTime{}));
  expectSameText(NewParticipant());
  expectSameText(Participant{});
  expectSameText(MatchReview{});
  expectSameText(AnalysisBriefState{});
  expectSameText(Match{});
  // Index 1 has performance and arena but no roster; index 2, used in the page below, has the
  // roster.
  expectSameText(generatedMatch(1));
  expectSameText(Stats{});
  expectSameText(ArenaStats{});
  expectSameText(HistoryMeta{});
  expectSameText(Profile{});
  expectSameText(*generatedProfile(0));
  expectSameText(ScoutReport{});
  expectSameText(*generatedScout(1));
  expectSameText(TeamRating{});
  expectSameText(PlayerAnalysis{});
  expectSameText(MatchPerformance{});
  expectSameText(MatchDetail{});

  HistoryPage page;
  page.responseId = 42;
  page.queueId = 420;
  page.requests = 2;
  page.matches = {generatedMatch(2), Match{}};
  page.meta.reasons = {{"remake", 1}};
  page.hasMore = true;
  page.limitReason = "pages";
  expectSameText(page);
  expectSameText(HistoryPage{});
  expectSameText(HistoryResult{{generatedMatch(3)}, {}});
  expectSameText(HistoryPageRequest{true, 450, 20, 57, 3});
  expectSameText(HistoryQueueVerification{420, "verified", 60, 20, 18});

  MatchTimeline t;
  t.gameId = 1;
  // Covers a negative coordinate, a player without a position and a frame without players.
  t.frames = {
      TimelineFrame{60000,
                    {TimelinePlayer{1, 500, 8, 2, TimelinePosition{-1, 14870}}, TimelinePlayer{}}},
      TimelineFrame{}};
  t.events = {TimelineEvent{61000, "CHAMPION_KILL", 0, 1, 6, 0, 0, 0, 0, 0, "", "",
                            TimelinePosition{100, 200}},
              TimelineEvent{}};
  t.detail = MatchDetail{};
  expectSameText(t);
  expectSameText(MatchTimeline{});
}

TEST(RecordsStreamTest, WriterValuesMatchTheTreeText) {
  for (const std::string& s : kStrings) {
    SCOPED_TRACE(s);
    json::Writer w;
    w.BeginObject();
    json::Put(w, s, s);  // as a key and as a value
    w.EndObject();
    json::Out o = json::Out::object();
    json::Put(o, s, s);
    EXPECT_EQ(std::move(w).Take(), json::Dump(o));
  }
  json::Writer w(3);  // too small: the writer grows
  w.BeginArray();
  json::Out expected = json::Out::array();
  for (double d : kDoubles) {
    json::WriteValue(w, d);
    expected.push_back(std::isfinite(d) ? json::Out(d) : json::Out(nullptr));
  }
  // The lowest int64 and the highest uint64 do not fit one 64-bit integer type, so both the signed
  // and the unsigned way of writing are needed.
  json::WriteValue(w, std::numeric_limits<int64_t>::min());
  expected.push_back(std::numeric_limits<int64_t>::min());
  json::WriteValue(w, std::numeric_limits<uint64_t>::max());
  expected.push_back(std::numeric_limits<uint64_t>::max());
  // Empty containers, nested or following other elements, are where a comma is easily misplaced:
  // [[],[1,2]] here, then {} and null.
  json::WriteValue(w, std::vector<std::vector<int>>{{}, {1, 2}});
  expected.push_back(json::Out::parse("[[],[1,2]]"));
  w.BeginObject();
  w.EndObject();
  expected.push_back(json::Out::object());
  w.Null();
  expected.push_back(nullptr);
  w.EndArray();
  EXPECT_EQ(std::move(w).Take(), json::Dump(expected));
}

}  // namespace
}  // namespace mq::core
