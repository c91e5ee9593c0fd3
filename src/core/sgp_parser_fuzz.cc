// Feeds arbitrary bytes to the regional-service parsers. The first byte picks the document:
// a history page, a match-detail record or a timeline record (checked against a fixed
// 10-player scoreboard whose participant 3 is the target).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sgp_parser.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const mq::core::MatchDetail detail = scoreboard();
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      mq::core::ParsedHistory r = mq::core::ParseSGPHistory(bytes, "puuid-03", "HN1");
      if (r.history.matches.size() > mq::core::kSGPPageMaxRecords) __builtin_trap();
      break;
    }
    case 1: {
      auto r = mq::core::ParseSGPMatchDetail(bytes, 7100000001, "puuid-03", "HN1");
      if (r.ok() && r->players.size() > 64) __builtin_trap();
      break;
    }
    default: {
      auto r = mq::core::ParseSGPTimeline(bytes, "puuid-03", "HN1", detail);
      if (r.ok() && r->frames.empty()) __builtin_trap();
      break;
    }
  }
  return 0;
}
