// This machine's process counters on Linux: procfs under /proc.
#if defined(__linux__)

#include <unistd.h>

#include "processstats/procfs.h"

namespace mq::processstats {

const ProcessCounters& System() {
  static const ProcfsCounters counters("/proc", /*self=*/0,
                                       static_cast<double>(::sysconf(_SC_CLK_TCK)));
  return counters;
}

}  // namespace mq::processstats

#endif
