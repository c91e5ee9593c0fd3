#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "processstats/counters.h"

namespace mq::processstats {
namespace {

// The figure follows what the program holds: a large block (which the allocator maps on its
// own, outside its arenas) shows up while held and goes away once freed.
// g++ names its sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MQ_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MQ_SANITIZED_HEAP 1
#endif
#endif

TEST(HeapBytesInUse, CountsABlockWhileItIsHeld) {
#ifdef MQ_SANITIZED_HEAP
  // The sanitizers replace the allocator; its statistics then describe an unused heap.
  (void)HeapBytesInUse();
#else
  constexpr size_t kBlock = 32u << 20;
  const uint64_t before = HeapBytesInUse();
  auto block = std::make_unique<char[]>(kBlock);
  std::memset(block.get(), 1, kBlock);
  const uint64_t held = HeapBytesInUse();
  EXPECT_GE(held, before + kBlock);
  block.reset();
  EXPECT_LT(HeapBytesInUse(), held - kBlock / 2);
#endif
}

}  // namespace
}  // namespace mq::processstats
