/*
 * Forwards the free functions to System() and reports the processor count.
 */
#include "processstats/counters.h"

#include <thread>

namespace mq::processstats {

Result<Counters> Read(uint32_t pid) { return System().Read(pid); }

Result<std::vector<uint32_t>> Descendants(uint32_t root) { return System().Descendants(root); }

int LogicalProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  // The standard allows 0 here when the count is unknown.
  return n < 1 ? 1 : static_cast<int>(n);
}

}  // namespace mq::processstats
