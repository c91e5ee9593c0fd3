// Feeds arbitrary bytes to the timeline parser against a fixed 10-player scoreboard. The first
// byte, when it is a digit, picks a smaller scoreboard so participant checks fail both ways.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/timeline_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int players = 10;
  if (!bytes.empty() && bytes[0] >= '1' && bytes[0] <= '9') {
    players = bytes[0] - '0';
    bytes.remove_prefix(1);
  }
  mq::core::MatchDetail detail;
  detail.gameId = 7100000001;
  for (int i = 1; i <= players; ++i) {
    mq::core::MatchPlayer p;
    p.participantId = i;
    p.teamId = i <= 5 ? 100 : 200;
    detail.players.push_back(p);
  }
  mq::Result<mq::core::MatchTimeline> r = mq::core::ParseMatchTimeline(bytes, detail);
  if (r.ok() && (r->frames.empty() || r->frames.size() > mq::core::kTimelineMaxFrames ||
                 r->events.size() > mq::core::kTimelineMaxEvents)) {
    __builtin_trap();
  }
  return 0;
}
