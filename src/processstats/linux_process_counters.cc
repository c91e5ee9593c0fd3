// This machine's process counters on Linux: procfs under /proc.
#if defined(__linux__)

#include <malloc.h>
#include <unistd.h>

// g++ names its sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MQ_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MQ_SANITIZED_HEAP 1
#endif
#endif
#ifdef MQ_SANITIZED_HEAP
#include <sanitizer/allocator_interface.h>
#endif

#include "processstats/procfs.h"

namespace mq::processstats {

const ProcessCounters& System() {
  static const ProcfsCounters counters("/proc", /*self=*/0,
                                       static_cast<double>(::sysconf(_SC_CLK_TCK)));
  return counters;
}

uint64_t HeapBytesInUse() {
#if defined(MQ_SANITIZED_HEAP)
  // A sanitizer replaces the allocator, so glibc's arenas are never set up; mallinfo2 would
  // then initialise them lazily, and two threads asking at once race in that set-up.
  return static_cast<uint64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
#else
  return 0;
#endif
}

}  // namespace mq::processstats

#endif
