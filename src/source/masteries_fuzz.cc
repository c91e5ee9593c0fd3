// Feeds arbitrary mastery documents to the decoder: it never crashes, keeps at most 1,000
// entries, each champion once with a positive id and no negative level or points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "source/source_reads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::source;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto list = parseMasteries(body, "fuzz-puuid");
  if (!list.ok()) return 0;
  if (list->size() > kMasteryMaxEntries) std::abort();
  std::set<int> ids;
  for (const mq::core::ChampionMastery& m : *list) {
    if (m.championId <= 0 || !ids.insert(m.championId).second) std::abort();
    if (m.level < 0 || m.points < 0) std::abort();
  }
  auto season = parseScoutSeason(body, mq::WallTime(std::chrono::seconds(1767225600)));
  if (season.ok() && (season->name.empty() || season->start >= season->end)) std::abort();
  return 0;
}
