// This machine's process counters on Linux: procfs under /proc.
#if defined(__linux__)

#include <malloc.h>
#include <unistd.h>

#include "processstats/procfs.h"

namespace mq::processstats {

const ProcessCounters& System() {
  static const ProcfsCounters counters("/proc", /*self=*/0,
                                       static_cast<double>(::sysconf(_SC_CLK_TCK)));
  return counters;
}

uint64_t HeapBytesInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
#else
  return 0;
#endif
}

}  // namespace mq::processstats

#endif
