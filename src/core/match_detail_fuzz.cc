// The client's match-detail document through ParseMatchDetail: nothing crashes, and a detail
// it returns is of the asked game, names the target exactly once, keeps participant ids unique
// and its shares within 0..100.
//
// Random bytes rarely make a game record, so a first byte of 0 gives the rest as the whole
// document; any other picks a place in the hand-written fixture and the rest replaces the
// JSON value there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/testdata/fuzz_splice.h"
#include "core/match_detail_parser.h"

namespace {

using mq::core::testdata::ReadFixture;
using mq::core::testdata::Splice;
using mq::core::testdata::SpliceAt;

constexpr std::int64_t kGame = 7100000001;
constexpr std::string_view kTarget = "puuid-03";

void check(bool ok) {
  if (!ok) std::abort();
}

void checkPercent(const std::optional<double>& v) {
  if (v) check(*v >= 0 && *v <= 100);
}

std::vector<Splice> makeSplices() {
  const nlohmann::json doc = nlohmann::json::parse(ReadFixture(__FILE__, "detail_canonical.json"));
  std::vector<Splice> out;
  for (const char* path : {
           "/gameId",
           "/gameDuration",
           "/mapId",
           "/participants",
           "/participants/2",
           "/participants/2/puuid",
           "/participants/2/participantId",
           "/participants/2/teamId",
           "/participants/2/stats",
           "/participants/2/stats/kills",
           "/participants/4/stats/goldEarned",
           "/participants/6/stats/totalDamageDealtToChampions",
           "/participants/7/participantId",
           "/participants/7/puuid",
           "/participantIdentities",
           "/participantIdentities/0",
           "/participantIdentities/0/participantId",
           "/participantIdentities/0/player",
           "/teams",
           "/teams/0",
           "/teams/0/teamId",
           "/teams/0/towerKills",
           "/teams/1/objectives",
       }) {
    if (auto splice = SpliceAt(doc, path)) out.push_back(std::move(*splice));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Splice> splices = makeSplices();
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string doc;
  if (data[0] == 0) {
    doc = rest;
  } else {
    doc = splices[(data[0] - 1) % splices.size()].With(rest);
  }
  const mq::WallTime now{std::chrono::seconds(1767225600)};
  auto got = mq::core::ParseMatchDetail(doc, kGame, kTarget, now);
  if (!got.ok()) return 0;
  check(got->gameId == kGame);
  check(got->players.size() <= mq::core::kDetailMaxParticipants);
  std::set<int> ids;
  int targets = 0;
  for (const mq::core::MatchPlayer& p : got->players) {
    check(p.participantId > 0 && ids.insert(p.participantId).second);
    if (p.target) ++targets;
    checkPercent(p.damageShare);
    checkPercent(p.goldShare);
    checkPercent(p.participation);
  }
  check(targets == 1);
  for (const mq::core::MatchTeam& t : got->teams) check(t.teamId == 100 || t.teamId == 200);
  return 0;
}
