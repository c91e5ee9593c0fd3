#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "heap/heap.h"

namespace mq::heap {
namespace {

// The figure follows what the program holds: a large block (which the allocator maps on its
// own, outside its arenas) shows up while held and goes away once freed.
TEST(HeapBytesInUse, CountsABlockWhileItIsHeld) {
  constexpr size_t kBlock = 32u << 20;
  const uint64_t before = BytesInUse();
  auto block = std::make_unique<char[]>(kBlock);
  std::memset(block.get(), 1, kBlock);
  const uint64_t held = BytesInUse();
  EXPECT_GE(held, before + kBlock);
  block.reset();
  EXPECT_LT(BytesInUse(), held - kBlock / 2);
}

// Several windows ask for the program's figures at once.
TEST(HeapBytesInUse, AnswersFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { (void)BytesInUse(); });
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace mq::heap
