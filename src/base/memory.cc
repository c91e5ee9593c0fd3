#include "base/memory.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace mq {
namespace {

#if defined(__GLIBC__)
constexpr int kArenas = 2;
// Blocks from this size up get a mapping of their own. Fixed, so that glibc does not raise
// it after the first large free (its default behaviour), which would move every later
// document into the heap.
constexpr int kMapFrom = 128 * 1024;
#endif

}  // namespace

void TuneAllocator() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMapFrom);
#endif
  });
}

}  // namespace mq
