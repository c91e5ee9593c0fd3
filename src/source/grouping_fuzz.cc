// Feeds arbitrary current-game documents to the grouping parser and token bodies to its token
// check: neither crashes; a roster it accepts has at most one row per key, and premade groups
// of 2 to 5 players, all of the regional source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "source/source_reads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::source;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (int64_t game : {int64_t(1), int64_t(7000000001)}) {
    auto roster = parseCurrentGrouping(body, "00000000-0000-4000-8000-000000000001", game);
    if (!roster.ok()) continue;
    std::set<std::string> keys;
    std::map<std::string, int> groups;
    for (const mq::core::Participant& p : *roster) {
      if (!keys.insert(p.key).second) std::abort();
      if (p.premadeGroup.empty()) continue;
      if (p.groupSource != "sgp" || p.premadeSize < 2 || p.premadeSize > 5) std::abort();
      ++groups[p.premadeGroup];
    }
    for (const mq::core::Participant& p : *roster) {
      if (!p.premadeGroup.empty() && groups[p.premadeGroup] != p.premadeSize) std::abort();
    }
  }
  auto token = parseGroupingToken(body);
  if (token.ok() && (token->empty() || token->size() > 32768 ||
                     token->find_first_of("\r\n") != std::string::npos)) {
    std::abort();
  }
  return 0;
}
