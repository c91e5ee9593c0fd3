/*
 * Tests both clocks, mostly on FakeClock, where Advance runs due callbacks on the calling thread
 * and plain variables can record them. Where another thread sleeps for a positive time, the test
 * first waits in real time until its timer is armed and then advances, since advancing too early
 * would leave the sleeper parked. The one test on the real clock waits on a condition variable for
 * a 1 ms timer.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/context.h"

namespace mq {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, TimersFireInDueOrderAtTheirOwnTime) {
  auto clock = FakeClock::Create();
  const MonoTime start = clock->Monotonic();
  std::vector<std::pair<int, Duration>> fired;
  auto record = [&](int id) {
    // id is captured by value because the parameter is gone by the time the callback runs.
    return [&, id] { fired.emplace_back(id, clock->Monotonic() - start); };
  };
  auto t3 = clock->AfterFunc(3s, record(3));
  auto t1 = clock->AfterFunc(1s, record(1));
  auto t1b = clock->AfterFunc(1s, record(11));
  auto stopped = clock->AfterFunc(2s, record(2));
  EXPECT_EQ(clock->PendingTimers(), 4u);
  EXPECT_TRUE(stopped->Stop());
  EXPECT_FALSE(stopped->Stop());
  // Reaches both timers due at 1 s but not the one at 3 s; the equal pair fires in arming order, 1
  // before 11.
  clock->Advance(2500ms);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(1, Duration(1s)));
  EXPECT_EQ(fired[1], std::make_pair(11, Duration(1s)));
  EXPECT_EQ(clock->Monotonic() - start, 2500ms);
  EXPECT_FALSE(t1->Stop());  // already fired
  // Goes from 2.5 s to 3.5 s, past the last timer at 3 s.
  clock->Advance(1s);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2].first, 3);
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST(FakeClockTest, DestroyedTimerNeverFiresAndWallMovesWithMonotonic) {
  auto clock = FakeClock::Create();
  const WallTime wall = clock->Now();
  bool fired = false;
  {
    auto t = clock->AfterFunc(1s, [&] { fired = true; });
  }
  clock->Advance(5s);
  EXPECT_FALSE(fired);
  EXPECT_EQ(clock->Now() - wall, 5s);
}

TEST(FakeClockTest, AdvanceNeverMovesTimeBackwards) {
  auto clock = FakeClock::Create();
  const MonoTime start = clock->Monotonic();
  const WallTime wall = clock->Now();
  // A callback due at 1 s advances 10 s more; the outer Advance(5s) must not rewind to 5 s.
  auto t = clock->AfterFunc(1s, [&] { clock->Advance(10s); });
  clock->Advance(5s);
  EXPECT_EQ(clock->Monotonic() - start, 11s);
  EXPECT_EQ(clock->Now() - wall, 11s);

  // Two threads advancing at once: every reading only grows.
  std::atomic<bool> backwards{false};
  auto advance = [&] {
    MonoTime last = clock->Monotonic();
    for (int i = 0; i < 2000; ++i) {
      clock->Advance(1ms);
      const MonoTime now = clock->Monotonic();
      if (now < last) backwards = true;
      last = now;
    }
  };
  // The final time is not checked: two overlapping calls can aim at the same target, so the total
  // may be less than 4 s.
  std::thread a(advance), b(advance);
  a.join();
  b.join();
  EXPECT_FALSE(backwards);
}

TEST(FakeClockTest, TargetedWaitsMatchOnlyTheTimerMeant) {
  auto clock = FakeClock::Create();
  const MonoTime start = clock->Monotonic();
  auto internal = clock->AfterFunc(1s, [] {});  // some other deadline armed around the waiter
  EXPECT_TRUE(clock->WaitForTimerBy(start + 1s));
  EXPECT_FALSE(clock->WaitForTimerAt(start + 5s, 1, 1ms));
  EXPECT_FALSE(clock->WaitForTimerBy(start + 500ms, 1ms));

  std::thread sleeper([&] { EXPECT_TRUE(SleepFor(Context::Background(clock), 5s).ok()); });
  // Without this wait the clock could advance before the sleeper arms its timer, which would then
  // be due at 10 s, and join would hang.
  EXPECT_TRUE(clock->WaitForTimerAt(start + 5s));
  EXPECT_FALSE(clock->WaitForTimerAt(start + 5s, 2, 1ms));
  EXPECT_TRUE(clock->WaitForTimer([&](MonoTime due) { return due > start + 2s; }));
  clock->Advance(5s);
  sleeper.join();
}

TEST(FakeClockTest, NonPositiveSleepReturnsAtOnce) {
  auto clock = FakeClock::Create();
  const Context ctx = Context::Background(clock);
  for (Duration d : {Duration::zero(), Duration(-1s)}) {
    auto done = std::async(std::launch::async, [&] { return SleepFor(ctx, d); });
    const bool returned = done.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << d.count();
    if (!returned) clock->Advance(1ns);  // release the sleeper so the test can end
    EXPECT_TRUE(done.get().ok());
  }
  auto cancelled = WithCancel(ctx);
  cancelled.cancel();
  EXPECT_TRUE(Is(SleepFor(cancelled.ctx, Duration::zero()).error(), Canceled()));
}

TEST(RealClockTest, TimerFires) {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  auto t = RealClock()->AfterFunc(1ms, [&] {
    std::lock_guard lk(mu);
    fired = true;
    // Notified with mu held, so the test cannot wake and destroy cv during this call.
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return fired; });
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace mq
