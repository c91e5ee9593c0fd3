#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>

namespace mq {
namespace {

size_t threadsInProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A joined thread may still be listed by the kernel for a moment after the join returns: poll
// (briefly, bounded) until the count comes down to `want`, and give the last count seen.
size_t threadsSettledAt(size_t want) {
  size_t n = threadsInProcess();
  for (int i = 0; i < 2000 && n > want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = threadsInProcess();
  }
  return n;
}

TEST(TaskGroupTest, ShortTasksAreReapedAsTheyFinish) {
  TaskGroup group;
  (void)RealClock();  // start the timer thread before the baseline is taken
  const size_t baseline = threadsInProcess();
  std::atomic<int> done{0};
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(group.Go([&](const Context&) { done.fetch_add(1); }));
    if (i % 50 == 49) {
      // Let the batch finish; finished threads must not wait for shutdown to be joined.
      // (The process thread count is only checked at the end: a thread that has left its
      // task may still be exiting at this point.)
      while (group.Active() > 0) std::this_thread::yield();
      EXPECT_LE(group.Unjoined(), 1u);
    }
  }
  group.Wait();
  EXPECT_EQ(done.load(), 400);
  EXPECT_EQ(group.Unjoined(), 0u);
  EXPECT_EQ(threadsSettledAt(baseline), baseline);
}

TEST(TaskGroupTest, ShutdownCancelsAndJoinsAndRefusesNewTasks) {
  auto group = std::make_unique<TaskGroup>();
  std::latch started(3);
  std::atomic<int> sawCancel{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group->Go([&](const Context& ctx) {
      started.count_down();
      ctx.Wait();
      if (Is(ctx.Err(), Canceled())) sawCancel.fetch_add(1);
    }));
  }
  started.wait();
  const size_t live = LiveTaskCount();
  EXPECT_GE(live, 3u);
  group->Shutdown();
  EXPECT_EQ(sawCancel.load(), 3);
  EXPECT_EQ(LiveTaskCount(), live - 3);  // the process-wide figure counts them off as they end
  EXPECT_FALSE(group->Go([](const Context&) { ADD_FAILURE() << "ran after shutdown"; }));
  group.reset();
}

TEST(TaskGroupTest, GroupEndsWithParentContext) {
  auto parent = WithCancel(Context::Background());
  TaskGroup group(parent.ctx);
  std::latch started(1);
  group.Go([&](const Context& ctx) {
    started.count_down();
    ctx.Wait();
  });
  started.wait();
  parent.cancel();
  group.Wait();
  EXPECT_TRUE(group.context().Done());
}

}  // namespace
}  // namespace mq
