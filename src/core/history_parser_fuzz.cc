// Feeds arbitrary bytes to the history parser and checks the counts it reports: every record
// it read is either a match or an exclusion, scores stay within 0..10 and participation within
// 0..100. The result is also written as JSON and put through the statistics, as the engine
// would.
//
// Random bytes rarely make a history document, so the first byte picks a place in one of the
// two hand-written fixtures, or in a three-game document made from them, and the remaining
// bytes replace the JSON value there (byte 0 of the list replaces the whole document). That
// reaches the record and participant rules, duplicates and the ordering without a seed
// corpus. The matches come back once each, newest first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "core/history_parser.h"
#include "core/match_stats.h"
#include "core/testdata/fuzz_splice.h"
#include "core/testdata/history_fixtures.h"

namespace {

using nlohmann::json;

struct Splice : mq::core::testdata::Splice {
  std::string_view target;
};

std::vector<Splice> makeSplices() {
  std::vector<Splice> out;
  out.push_back({{"", ""}, mq::core::testdata::kCanonicalTarget});
  const std::pair<std::string_view, std::string_view> docs[] = {
      {mq::core::testdata::kCanonicalHistory, mq::core::testdata::kCanonicalTarget},
      {mq::core::testdata::kArenaHistory, mq::core::testdata::kArenaTarget},
  };
  const char* paths[] = {
      "/games",
      "/games/games",
      "/games/games/0",
      "/games/games/0/gameId",
      "/games/games/0/gameCreation",
      "/games/games/0/queueId",
      "/games/games/0/mapId",
      "/games/games/0/gameDuration",
      "/games/games/0/participants",
      "/games/games/0/participants/2",
      "/games/games/0/participants/2/puuid",
      "/games/games/0/participants/2/participantId",
      "/games/games/0/participants/2/teamId",
      "/games/games/0/participants/2/teamPosition",
      "/games/games/0/participants/2/timeline",
      "/games/games/0/participants/2/stats",
      "/games/games/0/participants/2/stats/kills",
      "/games/games/0/participants/2/stats/subteamPlacement",
      "/games/games/0/participants/4/stats",
      "/games/games/0/participants/4/stats/playerSubteamId",
      "/games/games/0/participants/7",
      "/games/games/0/participantIdentities",
      "/games/games/0/participantIdentities/2",
      "/games/games/0/participantIdentities/2/player",
  };
  // Documents of three games: the fixture's game, a later copy with another id, and the
  // fixture's game again (a duplicate). The fuzzer's value in the second game's id or start
  // makes it a duplicate too, or moves it before or after the first.
  const char* multiPaths[] = {
      "/games/games/1",
      "/games/games/1/gameId",
      "/games/games/1/gameCreation",
      "/games/games/1/participants/2/puuid",
      "/games/games/2/gameId",
      "/games/games/2/gameCreation",
  };
  auto splice = [&](const json& doc, const char* path, std::string_view target) {
    if (auto cut = mq::core::testdata::SpliceAt(doc, path)) out.push_back({*cut, target});
  };
  for (const auto& [text, target] : docs) {
    const json doc = json::parse(text);
    for (const char* path : paths) splice(doc, path, target);
    json multi = doc;
    json& games = multi["games"]["games"];
    json later = games[0];
    later["gameId"] = later.value("gameId", int64_t{1}) + 1;
    later["gameCreation"] = later.value("gameCreation", int64_t{0}) + 86400000;
    games.push_back(later);
    games.push_back(doc["games"]["games"][0]);
    for (const char* path : multiPaths) splice(multi, path, target);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::core;
  static const std::vector<Splice> splices = makeSplices();
  if (size == 0) return 0;
  const Splice& splice = splices[data[0] % splices.size()];
  const std::string doc =
      splice.With(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  const mq::WallTime now{std::chrono::seconds(1767225600)};
  ParsedHistory got = ParseHistory(doc, splice.target, now);
  const HistoryMeta& meta = got.history.meta;
  if (meta.parsed != static_cast<int>(got.history.matches.size())) __builtin_trap();
  if (meta.returned != meta.parsed + meta.excluded) __builtin_trap();
  int reasons = 0;
  for (const auto& [reason, count] : meta.reasons) reasons += count;
  if (reasons != meta.excluded) __builtin_trap();
  std::set<int64_t> ids;
  bool undated = false;
  std::optional<mq::WallTime> previous;
  for (const Match& m : got.history.matches) {
    // Every game once, newest first, the undated ones last.
    if (m.gameId < 1 || !ids.insert(m.gameId).second) __builtin_trap();
    if (m.playedAt) {
      if (undated || (previous && *m.playedAt > *previous)) __builtin_trap();
      previous = m.playedAt;
    } else {
      undated = true;
    }
    if (m.performance && !(m.performance->score >= 0 && m.performance->score <= 10)) {
      __builtin_trap();
    }
    if (m.participation && !(*m.participation >= 0 && *m.participation <= 100)) {
      __builtin_trap();
    }
  }
  (void)mq::json::Dump(ToJson(got.history));
  (void)CalculateStats(got.history.matches);
  return 0;
}
