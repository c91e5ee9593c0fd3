// Feeds arbitrary ranked-stats documents to the decoder for both services: it never crashes,
// and what it keeps is at most one entry per kept queue, in queue order, with a known tier and
// no negative counter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "source/source_reads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::source;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (std::string_view source : {kRankSourceRegional, kRankSourceClient}) {
    auto ranks = decodeRankedStats(body, "fuzz-puuid", source);
    if (!ranks.ok()) continue;
    if (ranks->size() > 2) std::abort();
    for (size_t i = 0; i < ranks->size(); ++i) {
      const mq::core::Rank& r = (*ranks)[i];
      if (r.queue != kRankQueueSolo && r.queue != kRankQueueFlex) std::abort();
      if (i == 1 && (r.queue != kRankQueueFlex || (*ranks)[0].queue != kRankQueueSolo))
        std::abort();
      if (r.tier.empty() || r.source != source) std::abort();
      if ((r.lp && *r.lp < 0) || (r.wins && *r.wins < 0) || (r.losses && *r.losses < 0))
        std::abort();
      if (source == kRankSourceClient && r.seasonId) std::abort();
    }
  }
  return 0;
}
