// Feeds arbitrary bytes to the regional-service parsers. The first byte picks the document:
// a history page, a match-detail record or a timeline record (checked against a fixed
// 10-player scoreboard whose participant 3 is the target), or an edited Arena record.
//
// Random bytes never make a record that passes the platform and game checks, so the Arena
// cases take the hand-written Arena record, replace the JSON value at one place with the rest
// of the input, and give it to the page and the detail parsers: the Arena identities,
// placements and team counts are then verified for real. A placement read is within 1..32 and
// never beyond the team count it comes with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/testdata/fuzz_splice.h"
#include "core/arena.h"
#include "core/sgp_parser.h"

namespace {

using mq::core::testdata::ReadFixture;
using mq::core::testdata::Splice;
using mq::core::testdata::SpliceAt;

constexpr std::int64_t kArenaGame = 7100000777;
constexpr std::string_view kArenaTarget = "puuid-a03";

mq::core::MatchDetail scoreboard() {
  mq::core::MatchDetail d;
  d.gameId = 7100000001;
  for (int i = 1; i <= 10; ++i) {
    mq::core::MatchPlayer p;
    p.participantId = i;
    p.teamId = i <= 5 ? 100 : 200;
    p.target = i == 3;
    d.players.push_back(p);
  }
  return d;
}

std::vector<Splice> arenaSplices() {
  const nlohmann::json record =
      nlohmann::json::parse(ReadFixture(__FILE__, "sgp_arena_record.json"));
  std::vector<Splice> out;
  // "/unused" adds a key the parsers ignore: any JSON value there leaves the record whole.
  for (const char* path : {
           "/unused",
           "/metadata/participants",
           "/metadata/participants/2",
           "/metadata/participants/15",
           "/metadata/match_id",
           "/json/queueId",
           "/json/mapId",
           "/json/participants",
           "/json/participants/2",
           "/json/participants/2/puuid",
           "/json/participants/2/participantId",
           "/json/participants/2/playerSubteamId",
           "/json/participants/2/subteamPlacement",
           "/json/participants/2/placement",
           "/json/participants/3/playerSubteamId",
           "/json/participants/3/subteamPlacement",
           "/json/participants/8/subteamPlacement",
           "/json/participants/15",
           "/json/participants/15/playerSubteamId",
       }) {
    if (auto splice = SpliceAt(record, path, std::string_view(path) == "/unused")) {
      out.push_back(std::move(*splice));
    }
  }
  return out;
}

void checkArena(const mq::core::Match& m) {
  if (!m.arena) return;
  if (!mq::core::validArenaPlace(m.arena->placement)) __builtin_trap();
  if (m.arena->teamCount) {
    const int teams = *m.arena->teamCount;
    if (teams < 1 || teams > mq::core::kMaxArenaPlace || m.arena->placement > teams) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const mq::core::MatchDetail detail = scoreboard();
  static const std::vector<Splice> splices = arenaSplices();
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      mq::core::ParsedHistory r = mq::core::ParseSGPHistory(bytes, "puuid-03", "HN1");
      if (r.history.matches.size() > mq::core::kSGPPageMaxRecords) __builtin_trap();
      for (const auto& m : r.history.matches) checkArena(m);
      break;
    }
    case 1: {
      auto r = mq::core::ParseSGPMatchDetail(bytes, 7100000001, "puuid-03", "HN1");
      if (r.ok() && r->players.size() > 64) __builtin_trap();
      break;
    }
    case 2: {
      auto r = mq::core::ParseSGPTimeline(bytes, "puuid-03", "HN1", detail);
      if (r.ok() && r->frames.empty()) __builtin_trap();
      break;
    }
    default: {
      const std::string record = splices[(data[0] / 4) % splices.size()].With(bytes);
      const std::string page = "{\"games\":[" + record + "]}";
      mq::core::ParsedHistory r = mq::core::ParseSGPHistory(page, kArenaTarget, "HN1");
      if (r.history.matches.size() > 1) __builtin_trap();
      for (const auto& m : r.history.matches) {
        if (m.gameId != kArenaGame) __builtin_trap();
        checkArena(m);
      }
      auto d = mq::core::ParseSGPMatchDetail(record, kArenaGame, kArenaTarget, "HN1");
      if (d.ok()) {
        if (d->players.size() > mq::core::kSGPMaxParticipants) __builtin_trap();
        for (const auto& p : d->players) checkArena(p.summary);
      }
      break;
    }
  }
  return 0;
}
