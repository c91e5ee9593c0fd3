#include "base/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace mq {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, TimersFireInDueOrderAtTheirOwnTime) {
  auto clock = FakeClock::Create();
  const MonoTime start = clock->Monotonic();
  std::vector<std::pair<int, Duration>> fired;
  auto record = [&](int id) {
    return [&, id] { fired.emplace_back(id, clock->Monotonic() - start); };
  };
  auto t3 = clock->AfterFunc(3s, record(3));
  auto t1 = clock->AfterFunc(1s, record(1));
  auto t1b = clock->AfterFunc(1s, record(11));
  auto stopped = clock->AfterFunc(2s, record(2));
  EXPECT_EQ(clock->PendingTimers(), 4u);
  EXPECT_TRUE(stopped->Stop());
  EXPECT_FALSE(stopped->Stop());
  clock->Advance(2500ms);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(1, Duration(1s)));
  EXPECT_EQ(fired[1], std::make_pair(11, Duration(1s)));
  EXPECT_EQ(clock->Monotonic() - start, 2500ms);
  EXPECT_FALSE(t1->Stop());  // already fired
  clock->Advance(1s);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2].first, 3);
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST(FakeClockTest, DestroyedTimerNeverFiresAndWallMovesWithMonotonic) {
  auto clock = FakeClock::Create();
  const WallTime wall = clock->Now();
  bool fired = false;
  { auto t = clock->AfterFunc(1s, [&] { fired = true; }); }
  clock->Advance(5s);
  EXPECT_FALSE(fired);
  EXPECT_EQ(clock->Now() - wall, 5s);
}

TEST(RealClockTest, TimerFires) {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  auto t = RealClock()->AfterFunc(1ms, [&] {
    std::lock_guard lk(mu);
    fired = true;
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return fired; });
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace mq
