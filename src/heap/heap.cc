// The allocator's own figure of what the process holds. It stands apart from the process
// counters so that the plain build can check it against the real allocator without building
// anything else.
#include "heap/heap.h"

// g++ names its sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MQ_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MQ_SANITIZED_HEAP 1
#endif
#endif

#if defined(MQ_SANITIZED_HEAP)
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace mq::heap {

uint64_t BytesInUse() {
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

}  // namespace mq::heap
