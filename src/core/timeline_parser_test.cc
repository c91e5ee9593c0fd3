/*
 * Runs ParseMatchTimeline over fixture files, generated documents and edited copies of a small
 * valid one, then compares the parsed timeline or the error text. Expected errors are the header's
 * constants, with an empty string for success, so a row pins which check fired and not only that
 * parsing failed. The scoreboard comes from detailOf or, in one test, from the detail parser; its
 * game id and player ids decide which documents can pass. The last tests probe the size and count
 * limits at the final accepted value and one past it.
 */
#include "core/timeline_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/match_detail_parser.h"
#include "core/testdata/limit_documents.h"

namespace mq::core {
namespace {

using nlohmann::json;

// The path is built from __FILE__, so the source tree must be reachable at run time where it was
// compiled. A file that cannot be opened gives an empty string, which the parser rejects, so a
// lost fixture shows up as a failed ASSERT.
std::string readFixture(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
  // Binary mode hands the parser the exact bytes of the file, without newline translation.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scoreboard a timeline is checked against: ids 1..n, teams of five.
MatchDetail detailOf(int players, std::int64_t gameId = testdata::kGeneratedGameId,
                     bool partial = false) {
  MatchDetail d;
  d.gameId = gameId;
  d.partial = partial;
  for (int i = 1; i <= players; ++i) {
    MatchPlayer p;
    p.participantId = i;
    // Ids 6 and up all go to team 200, so detailOf(6) has a team of one and detailOf(64) a team of
    // 59.
    p.teamId = i <= 5 ? 100 : 200;
    d.players.push_back(p);
  }
  return d;
}

// Mapping success to "" lets one EXPECT_EQ cover both outcomes: an unexpected error prints its
// text, and an unexpected success prints as empty.
std::string errorText(const Result<MatchTimeline>& r) { return r.ok() ? "" : r.error().Text(); }

TEST(TimelineParser, CanonicalDocument) {
  Result<MatchTimeline> r =
      ParseMatchTimeline(readFixture("timeline_canonical.json"), detailOf(10));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const MatchTimeline& t = *r;
  EXPECT_EQ(t.gameId, 7100000001);
  EXPECT_EQ(t.connectionId, 0u);
  EXPECT_FALSE(t.detail.has_value());
  // The second frame lacks player 10 and has a player without gold.
  EXPECT_TRUE(t.partial);
  // ASSERT rather than EXPECT, because the lines below index into the frames and would read past
  // the end of a shorter list.
  ASSERT_EQ(t.frames.size(), 3u);

  const TimelineFrame& f0 = t.frames[0];
  EXPECT_EQ(f0.timestamp, 0);
  ASSERT_EQ(f0.players.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f0.players[i].participantId, i + 1);  // ordered by id
  EXPECT_EQ(f0.players[0].gold, 500);
  EXPECT_EQ(f0.players[0].cs, 0);
  EXPECT_EQ(f0.players[0].level, 1);
  ASSERT_TRUE(f0.players[0].position.has_value());
  EXPECT_EQ(f0.players[0].position->x, 554);
  ASSERT_TRUE(f0.players[1].position.has_value());  // (-1000, 30000): the edges are kept
  EXPECT_EQ(f0.players[1].position->x, -1000);
  EXPECT_EQ(f0.players[1].position->y, 30000);
  // One below kTimelineMinCoordinate. Only the position is lost: the player stays in the frame,
  // and the document does not fail.
  EXPECT_FALSE(f0.players[2].position.has_value());  // (-1001, 50) is dropped
  EXPECT_FALSE(f0.players[3].position.has_value());

  const TimelineFrame& f1 = t.frames[1];
  // Player 10 is the one missing, so index i still holds participant i + 1 here.
  ASSERT_EQ(f1.players.size(), 9u);
  EXPECT_EQ(f1.players[1].cs, 4);
  EXPECT_FALSE(f1.players[2].cs.has_value());    // jungle minions missing
  EXPECT_FALSE(f1.players[3].gold.has_value());  // negative gold
  EXPECT_FALSE(f1.players[3].level.has_value());
  // Fields are dropped one by one: this player has neither gold nor level but keeps its cs.
  EXPECT_EQ(f1.players[3].cs, 5);
  EXPECT_EQ(t.frames[2].players.size(), 10u);

  // Skipped types (WARD_PLACED with foreign ids, GAME_END) are gone; the rest is ordered by
  // time, document order kept among equal times.
  std::vector<std::string> types;
  // Filled in step with types, so equal indexes in the two lists describe the same event. The last
  // two share time 130000 and show the tie order.
  std::vector<std::int64_t> times;
  for (const TimelineEvent& e : t.events) {
    types.push_back(e.type);
    times.push_back(e.timestamp);
  }
  EXPECT_THAT(types, ::testing::ElementsAre("ITEM_PURCHASED", "ITEM_UNDO", "SKILL_LEVEL_UP",
                                            "CHAMPION_KILL", "BUILDING_KILL", "ELITE_MONSTER_KILL",
                                            "ELITE_MONSTER_KILL", "BUILDING_KILL", "ITEM_SOLD",
                                            "ITEM_DESTROYED"));
  EXPECT_THAT(times, ::testing::ElementsAre(1200, 1500, 65000, 90500, 100000, 110000, 115000,
                                            125000, 130000, 130000));
  EXPECT_EQ(t.events[0].itemId, 1056);
  EXPECT_EQ(t.events[1].beforeId, 1056);
  EXPECT_EQ(t.events[1].afterId, 0);  // below 1 becomes 0
  EXPECT_EQ(t.events[2].skillSlot, 1);
  EXPECT_EQ(t.events[3].killerId, 3);
  EXPECT_EQ(t.events[3].victimId, 8);
  ASSERT_TRUE(t.events[3].position.has_value());
  EXPECT_EQ(t.events[3].position->y, 7200);
  EXPECT_EQ(t.events[4].building, "TOWER_BUILDING");
  EXPECT_EQ(t.events[4].teamId, 200);
  EXPECT_EQ(t.events[5].teamId, 200);  // teamId 0 takes killerTeamId
  EXPECT_EQ(t.events[5].monster, "DRAGON");
  EXPECT_EQ(t.events[6].teamId, 100);
  EXPECT_EQ(t.events[6].monster, "");   // monster words are case-sensitive
  EXPECT_EQ(t.events[7].building, "");  // not a kept building word
  EXPECT_EQ(t.events[8].participantId, 5);
  EXPECT_EQ(t.events[9].itemId, 3851);
}

// Takes the participant ids from ParseMatchDetail instead of detailOf, so the two parsers have to
// agree on the ids of the same game.
TEST(TimelineParser, AgainstTheParsedScoreboard) {
  Result<MatchDetail> detail =
      ParseMatchDetail(readFixture("detail_canonical.json"), 7100000001, "puuid-03");
  ASSERT_TRUE(detail.ok()) << detail.error().Text();
  Result<MatchTimeline> r = ParseMatchTimeline(readFixture("timeline_canonical.json"), *detail);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->events.size(), 10u);
  EXPECT_FALSE(r->detail.has_value());  // the reader attaches it
}

// Partial has two independent sources: gaps in the timeline itself and the flag of the detail. The
// first half has neither; the second half repeats the same document and sets only the flag.
TEST(TimelineParser, FullGameIsNotPartial) {
  Result<MatchTimeline> r = ParseMatchTimeline(testdata::TimelineDocument(3, 9), detailOf(10));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(r->partial);
  EXPECT_EQ(r->events.size(), 9u);
  // The detail's partial flag carries over.
  r = ParseMatchTimeline(testdata::TimelineDocument(3, 9),
                         detailOf(10, testdata::kGeneratedGameId, true));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->partial);
}

// Edits of a small valid timeline (2 frames of 10 players, one kept event in each) and what
// each must give: "" for success, else the error text.
struct EditCase {
  const char* name;
  // Changes the document in place before it is serialized; it gets a fresh copy for its row.
  std::function<void(json&)> edit;
  // A view, so it must point at text that outlives the table: the header's constants or a literal.
  std::string_view want;
  // Extra checks on the parsed timeline, run only when parsing succeeded. Rows that leave it out
  // keep nullptr and are judged by the error text alone.
  std::function<void(const MatchTimeline&)> check = nullptr;
};

// Each row makes its edit on a new two-frame document and parses it against ten players. Rows with
// two faults at once pin the order of the parser's checks, so reordering those checks breaks them
// even if every fault is still caught.
TEST(TimelineParser, EditedDocuments) {
  // The explicit json& return type is needed: a plain auto return would yield a copy, and the
  // edits would never reach the document.
  auto frame = [](json& d, int i) -> json& { return d["frames"][i]; };
  // Frame 0 starts with an ITEM_PURCHASED event and frame 1 with a CHAMPION_KILL, so participant
  // edits go to event 0 and killer or victim edits to event 1.
  auto event = [&](json& d, int i) -> json& { return frame(d, i)["events"][0]; };
  const std::vector<EditCase> cases = {
      {"game id 0 is accepted", [](json& d) { d["gameId"] = 0; }, ""},
      {"game id absent is accepted", [](json& d) { d.erase("gameId"); }, ""},
      {"other game id", [](json& d) { d["gameId"] = 7100000002; }, kTimelineDocumentInvalid},
      {"frames missing", [](json& d) { d.erase("frames"); }, kTimelineDocumentInvalid},
      {"frames null", [](json& d) { d["frames"] = nullptr; }, kTimelineDocumentInvalid},
      {"frames empty", [](json& d) { d["frames"] = json::array(); }, kTimelineDocumentInvalid},
      {"frames not a list", [](json& d) { d["frames"] = json::object(); },
       kTimelineDocumentInvalid},
      {"top level not an object", [](json& d) { d = json::array(); }, kTimelineDocumentInvalid},
      {"game id as text", [](json& d) { d["gameId"] = "7100000001"; }, kTimelineDocumentInvalid},
      {"keys match ignoring case",
       [](json& d) {
         // Copied out first, because erase destroys the value. Afterwards the list exists under
         // the upper-case key only.
         json f = d["frames"];
         d.erase("frames");
         d["FRAMES"] = f;
       },
       ""},
      {"frame time missing", [&](json& d) { frame(d, 1).erase("timestamp"); },
       kTimelineFrameInvalid},
      {"frame time null", [&](json& d) { frame(d, 0)["timestamp"] = nullptr; },
       kTimelineFrameInvalid},
      {"frame time repeated", [&](json& d) { frame(d, 1)["timestamp"] = 0; },
       kTimelineFrameInvalid},
      {"frame time negative", [&](json& d) { frame(d, 0)["timestamp"] = -1; },
       kTimelineFrameInvalid},
      {"frame time past 12 hours",
       [&](json& d) { frame(d, 1)["timestamp"] = kTimelineMaxTimeMs + 1; }, kTimelineFrameInvalid},
      {"frame time at 12 hours", [&](json& d) { frame(d, 1)["timestamp"] = kTimelineMaxTimeMs; },
       ""},
      {"frame time as fraction", [&](json& d) { frame(d, 1)["timestamp"] = 60000.5; },
       kTimelineDocumentInvalid},
      {"65 participant frames",
       [&](json& d) {
         // Adds 55 entries to the 10 present, which makes 65, one over kTimelineMaxFramePlayers.
         // Ids from 11 up are also foreign to this game, so getting the frame error shows that the
         // count is checked before the keys.
         for (int i = 11; i <= 65; ++i)
           frame(d, 1)["participantFrames"][std::to_string(i)] = json::object();
       },
       kTimelineFrameInvalid},
      {"key outside the game",
       [&](json& d) { frame(d, 0)["participantFrames"]["11"] = json::object(); },
       kTimelineParticipantInvalid},
      {"key zero", [&](json& d) { frame(d, 0)["participantFrames"]["0"] = json::object(); },
       kTimelineParticipantInvalid},
      {"key not a number",
       [&](json& d) { frame(d, 0)["participantFrames"]["one"] = json::object(); },
       kTimelineParticipantInvalid},
      {"key with a space",
       [&](json& d) { frame(d, 0)["participantFrames"][" 1"] = json::object(); },
       kTimelineParticipantInvalid},
      {"entry id differs from key",
       [&](json& d) { frame(d, 0)["participantFrames"]["3"]["participantId"] = 4; },
       kTimelineParticipantInvalid},
      {"same id under two keys",
       [&](json& d) { frame(d, 0)["participantFrames"]["01"] = json::object(); },
       kTimelineParticipantInvalid},
      {"entry id 0 is accepted",
       [&](json& d) { frame(d, 0)["participantFrames"]["3"]["participantId"] = 0; }, ""},
      {"nine of ten players", [&](json& d) { frame(d, 0)["participantFrames"].erase("7"); }, "",
       [](const MatchTimeline& t) {
         // A missing player marks the timeline partial instead of failing it, unlike a player who
         // does not belong to the game.
         EXPECT_TRUE(t.partial);
         EXPECT_EQ(t.frames[0].players.size(), 9u);
       }},
      {"participant frames as list",
       [&](json& d) { frame(d, 0)["participantFrames"] = json::array(); },
       kTimelineDocumentInvalid},
      {"gold as text", [&](json& d) { frame(d, 1)["participantFrames"]["2"]["totalGold"] = "9"; },
       kTimelineDocumentInvalid},
      {"position as number",
       [&](json& d) { frame(d, 1)["participantFrames"]["2"]["position"] = 5; },
       kTimelineDocumentInvalid},
      {"skipped type is not checked",
       [&](json& d) {
         // Participant 99 would fail an event of a kept type, as 11 does in a later row. For a
         // skipped type the ids, team and time are not looked at.
         frame(d, 0)["events"].push_back(
             {{"type", "WARD_PLACED"}, {"participantId", 99}, {"teamId", 7}, {"timestamp", -5}});
       },
       ""},
      {"skipped type still decodes",
       [&](json& d) {
         // Skipping happens after decoding, so a field of the wrong JSON type fails the whole
         // document even in an event that would be dropped.
         frame(d, 0)["events"].push_back({{"type", "WARD_PLACED"}, {"killerId", "x"}});
       },
       kTimelineDocumentInvalid},
      {"killer outside the game", [&](json& d) { event(d, 1)["killerId"] = 12; },
       kTimelineEventInvalid},
      {"victim outside the game", [&](json& d) { event(d, 1)["victimId"] = -1; },
       kTimelineEventInvalid},
      {"participant outside the game", [&](json& d) { event(d, 0)["participantId"] = 11; },
       kTimelineEventInvalid},
      {"team 300", [&](json& d) { event(d, 1)["teamId"] = 300; }, kTimelineEventInvalid},
      {"event time missing", [&](json& d) { event(d, 0).erase("timestamp"); },
       kTimelineEventInvalid},
      {"event time past 12 hours",
       [&](json& d) { event(d, 0)["timestamp"] = kTimelineMaxTimeMs + 1; }, kTimelineEventInvalid},
      {"event time before its frame is fine", [&](json& d) { event(d, 1)["timestamp"] = 5; }, "",
       [](const MatchTimeline& t) {
         // Events are ordered by their own time across frames: the kill from frame 1, moved to 5
         // ms, now comes ahead of the purchase from frame 0.
         EXPECT_EQ(t.events[0].timestamp, 5);
         EXPECT_EQ(t.events[0].type, "CHAMPION_KILL");
         EXPECT_EQ(t.events[1].type, "ITEM_PURCHASED");
       }},
      {"null event and null entry read as empty",
       [&](json& d) {
         // A null event has no type, so it is skipped like an unknown one and the count below
         // stays at 2.
         frame(d, 0)["events"].push_back(nullptr);
         // The key alone identifies the player here; the entry has no participantId to compare
         // with it.
         frame(d, 0)["participantFrames"]["4"] = nullptr;
       },
       "",
       [](const MatchTimeline& t) {
         EXPECT_TRUE(t.partial);  // player 4 has no gold
         EXPECT_EQ(t.events.size(), 2u);
       }},
      {"frame error comes before participant error",
       [&](json& d) {
         // Time 0 repeats that of frame 0, and key 11 is foreign. Both faults sit in one frame, so
         // the result shows that its time is checked before its players.
         frame(d, 1)["timestamp"] = 0;
         frame(d, 1)["participantFrames"]["11"] = json::object();
       },
       kTimelineFrameInvalid},
      {"participant error comes before event error",
       [&](json& d) {
         // Same frame again: the foreign key is reported although the killer is foreign too, so
         // players are checked before events.
         frame(d, 1)["participantFrames"]["11"] = json::object();
         event(d, 1)["killerId"] = 12;
       },
       kTimelineParticipantInvalid},
      {"earlier frame's error wins",
       [&](json& d) {
         // Frame 0 is checked through to its events before frame 1 is looked at. A separate pass
         // over all frame times would report the other error.
         event(d, 0)["participantId"] = 12;
         frame(d, 1)["timestamp"] = 0;
       },
       kTimelineEventInvalid},
      {"a type error anywhere outranks content errors",
       [&](json& d) {
         // The bad time is in the very first frame and the wrongly typed itemId in the last, yet
         // the type error wins: the whole document is decoded before its content is checked.
         frame(d, 0)["timestamp"] = -5;
         event(d, 1)["itemId"] = true;
       },
       kTimelineDocumentInvalid},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so an edit cannot leak into the next one.
    json doc = testdata::TimelineValue(2, 2);
    c.edit(doc);
    Result<MatchTimeline> r = ParseMatchTimeline(doc.dump(), detailOf(10));
    // EXPECT lets the remaining rows run after a mismatch; the trace above names the row that
    // failed.
    EXPECT_EQ(errorText(r), c.want);
    if (r.ok() && c.check) c.check(*r);
  }
}

// The document stays valid and only the scoreboard changes. A detail with game id 0 is refused,
// although a document with game id 0 is accepted.
TEST(TimelineParser, DetailChecks) {
  std::string doc = testdata::TimelineDocument(2, 2);
  EXPECT_EQ(errorText(ParseMatchTimeline(doc, detailOf(10, 0))), kTimelineDocumentInvalid);
  EXPECT_EQ(errorText(ParseMatchTimeline(doc, detailOf(10, -3))), kTimelineDocumentInvalid);
  EXPECT_EQ(errorText(ParseMatchTimeline(doc, detailOf(0))), kTimelineDocumentInvalid);
  // Only the detail's players are accepted: a 6-player detail rejects the frame keyed "7".
  EXPECT_EQ(errorText(ParseMatchTimeline(doc, detailOf(6))), kTimelineParticipantInvalid);
}

// Input that is not a complete JSON object must give the document error and never crash. The row
// of 100000 nested brackets covers deep nesting, which could exhaust the stack of a recursive
// decoder.
TEST(TimelineParser, BrokenBytes) {
  const std::vector<std::string> docs = {
      "",
      "{",
      "null",
      "[]",
      "{\"frames\": [",
      "{\"frames\": [{}]} trailing",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const std::string& d : docs) {
    // Cut to 40 characters, since the nested row is 200000 characters long.
    SCOPED_TRACE(d.substr(0, 40));
    EXPECT_EQ(errorText(ParseMatchTimeline(d, detailOf(10))), kTimelineDocumentInvalid);
  }
}

TEST(TimelineParser, Limits) {
  struct Case {
    const char* name;
    std::string doc;
    std::string_view want;
  };
  // Small base that PadTo stretches to the byte limit, so those rows differ in size only and stay
  // far from the frame and event limits.
  std::string base = testdata::TimelineDocument(3, 6);
  const std::vector<Case> cases = {
      {"720 frames", testdata::TimelineDocument(720, 720), ""},
      {"721 frames", testdata::TimelineDocument(721, 0), kTimelineDocumentInvalid},
      {"20000 events", testdata::TimelineDocument(10, 20000), ""},
      {"20001 events", testdata::TimelineDocument(10, 20001), kTimelineTooManyEvents},
      {"8 MiB exactly", testdata::PadTo(base, kTimelineMaxBytes), ""},
      {"8 MiB and one byte", testdata::PadTo(base, kTimelineMaxBytes + 1),
       kTimelineDocumentInvalid},
      {"64 players in a frame", testdata::TimelineDocument(2, 2, 64), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty document would give kTimelineDocumentInvalid, the very error two rows expect, so a
    // generator that returned nothing would pass unnoticed.
    ASSERT_FALSE(c.doc.empty());
    // The row name selects the scoreboard, so renaming that row means changing this line too. The
    // string_view makes == compare text; two const char* would compare addresses.
    int players = std::string_view(c.name) == "64 players in a frame" ? 64 : 10;
    Result<MatchTimeline> r = ParseMatchTimeline(c.doc, detailOf(players));
    EXPECT_EQ(errorText(r), c.want);
  }
  // Confirms that PadTo hits the limit exactly; a shorter result would let the 8 MiB row pass
  // without testing the edge.
  EXPECT_EQ(testdata::PadTo(base, kTimelineMaxBytes).size(), kTimelineMaxBytes);

  // Any event after the 20,000th kept one fails, even of a skipped type.
  json doc = testdata::TimelineValue(10, 20000);
  // Appended to the last frame, so it is read after all 20000 kept events.
  doc["frames"][9]["events"].push_back({{"type", "WARD_PLACED"}});
  EXPECT_EQ(errorText(ParseMatchTimeline(doc.dump(), detailOf(10))), kTimelineTooManyEvents);
  // Skipped events do not count towards the limit.
  doc = testdata::TimelineValue(10, 19999);
  doc["frames"][0]["events"].push_back({{"type", "WARD_PLACED"}});
  EXPECT_EQ(errorText(ParseMatchTimeline(doc.dump(), detailOf(10))), "");
}

}  // namespace
}  // namespace mq::core
