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
constexpr std::int64_t kGame = 7100000001;

json readFixture(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return json::parse(s.str());
}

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
    p.target = i == 3;
    d.players.push_back(p);
  }
  return d;
}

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
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::string_view want;
    std::string_view target = kTarget;
    std::string_view platform = kPlatform;
  };
  auto listed = [](json& r, int i) -> json& { return r["json"]["participants"][i]; };
  const std::vector<Case> cases = {
      {"untouched", [](json&) {}, ""},
      {"target not usable", [](json&) {}, kSGPTimelineTargetMissing, "  0 "},
      {"empty target", [](json&) {}, kSGPTimelineTargetMissing, ""},
      {"other platform", [](json&) {}, kSGPTimelineRecordUnverified, kTarget, "HN10"},
      {"match id of another platform",
       [](json& r) { r["metadata"]["match_id"] = "NJ100_7100000001"; }, kSGPTimelineRecordUnverified},
      {"summary instead of details", [](json& r) { r["metadata"]["info_type"] = "summary"; },
       kSGPTimelineRecordUnverified},
      {"other product", [](json& r) { r["metadata"]["product"] = "tft"; }, kSGPTimelineRecordUnverified},
      {"metadata missing", [](json& r) { r.erase("metadata"); }, kSGPTimelineRecordUnverified},
      {"metadata product as number", [](json& r) { r["metadata"]["product"] = 1; },
       kSGPTimelineRecordUnverified},
      {"record not an object", [](json& r) { r = json::array(); }, kSGPTimelineRecordUnverified},
      {"timeline missing", [](json& r) { r.erase("json"); }, kSGPTimelineGameMismatch},
      {"timeline of another game", [](json& r) { r["json"]["gameId"] = kGame + 1; },
       kSGPTimelineGameMismatch},
      {"timeline without game id", [](json& r) { r["json"].erase("gameId"); }, kSGPTimelineGameMismatch},
      {"65 listed participants",
       [&](json& r) {
         for (int i = 11; i <= 65; ++i)
           r["json"]["participants"].push_back({{"participantId", i}, {"puuid", "x"}});
       },
       kSGPTimelineGameMismatch},
      {"listed puuid as number", [&](json& r) { listed(r, 0)["puuid"] = 5; }, kSGPTimelineGameMismatch},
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
    json record = readFixture("sgp_timeline_record.json");
    c.edit(record);
    EXPECT_EQ(errorText(ParseSGPTimeline(record.dump(), c.target, c.platform, fixtureDetail())), c.want);
  }
  EXPECT_EQ(errorText(ParseSGPTimeline("{", kTarget, kPlatform, fixtureDetail())),
            kSGPTimelineRecordUnverified);
}

}  // namespace
}  // namespace mq::core
