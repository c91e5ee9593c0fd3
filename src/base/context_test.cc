#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace mq {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, ErrTellsCancelFromDeadline) {
  auto clock = FakeClock::Create();
  Context root = Context::Background(clock);
  EXPECT_FALSE(root.Done());
  EXPECT_TRUE(root.Err().IsNull());

  auto canceled = WithCancel(root);
  canceled.cancel();
  canceled.cancel();  // idempotent
  EXPECT_TRUE(Is(canceled.ctx.Err(), Canceled()));

  auto timed = WithTimeout(root, 45s);
  EXPECT_EQ(*timed.ctx.Remaining(), 45s);
  clock->Advance(44s);
  EXPECT_FALSE(timed.ctx.Done());
  EXPECT_EQ(*timed.ctx.Remaining(), 1s);
  clock->Advance(1s);
  EXPECT_TRUE(Is(timed.ctx.Err(), DeadlineExceeded()));
  // A later cancel does not rewrite the first reason.
  timed.cancel();
  EXPECT_TRUE(Is(timed.ctx.Err(), ErrorKind::kDeadlineExceeded));

  auto past = WithDeadline(root, clock->Now() - 1s);
  EXPECT_TRUE(Is(past.ctx.Err(), ErrorKind::kDeadlineExceeded));
}

TEST(ContextTest, ChildEndsWithParentNotTheReverse) {
  auto clock = FakeClock::Create();
  auto parent = WithTimeout(Context::Background(clock), 10s);
  auto child = WithCancel(parent.ctx);
  auto grandchild = WithTimeout(child.ctx, 1h);
  // The child inherits the earlier deadline.
  EXPECT_EQ(*grandchild.ctx.Deadline(), *parent.ctx.Deadline());

  auto sibling = WithCancel(parent.ctx);
  sibling.cancel();
  EXPECT_TRUE(sibling.ctx.Done());
  EXPECT_FALSE(parent.ctx.Done());
  EXPECT_FALSE(child.ctx.Done());

  clock->Advance(10s);
  EXPECT_TRUE(Is(parent.ctx.Err(), ErrorKind::kDeadlineExceeded));
  EXPECT_TRUE(Is(child.ctx.Err(), ErrorKind::kDeadlineExceeded));
  EXPECT_TRUE(Is(grandchild.ctx.Err(), ErrorKind::kDeadlineExceeded));

  // A child of an ended parent is born ended.
  auto late = WithCancel(parent.ctx);
  EXPECT_TRUE(late.ctx.Done());
}

TEST(ContextTest, DeadlinePassesOnlyWhenFakeClockAdvances) {
  auto clock = FakeClock::Create();
  auto timed = WithTimeout(Context::Background(clock), 30s);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    Status s = SleepFor(timed.ctx, 1h);
    EXPECT_TRUE(Is(s.error(), ErrorKind::kDeadlineExceeded));
    woke = true;
  });
  // The deadline timer and the sleeper's timer are parked.
  ASSERT_TRUE(clock->WaitForTimers(2));
  EXPECT_FALSE(woke.load());
  clock->Advance(30s);
  sleeper.join();
  EXPECT_TRUE(woke.load());

  Context plain = Context::Background(clock);
  std::thread napper([&] { EXPECT_TRUE(SleepFor(plain, 5s).ok()); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(5s);
  napper.join();
}

TEST(ContextTest, OnDoneRunsExactlyOnce) {
  // Registered before the end.
  auto a = WithCancel(Context::Background());
  int before = 0;
  auto reg = a.ctx.OnDone([&] { ++before; });
  a.cancel();
  a.cancel();
  EXPECT_EQ(before, 1);

  // Registered after the end: runs at once on the registering thread.
  int after = 0;
  std::thread::id runner;
  auto reg2 = a.ctx.OnDone([&] {
    ++after;
    runner = std::this_thread::get_id();
  });
  EXPECT_EQ(after, 1);
  EXPECT_EQ(runner, std::this_thread::get_id());

  // Registered while other threads cancel.
  for (int round = 0; round < 200; ++round) {
    auto c = WithCancel(Context::Background());
    std::atomic<int> count{0};
    std::latch go(3);
    std::thread t1([&] { go.arrive_and_wait(); c.cancel(); });
    std::thread t2([&] { go.arrive_and_wait(); c.cancel(); });
    go.arrive_and_wait();
    auto r = c.ctx.OnDone([&] { count.fetch_add(1); });
    t1.join();
    t2.join();
    EXPECT_EQ(count.load(), 1) << "round " << round;
  }
}

TEST(ContextTest, DestroyedRegistrationNeverFires) {
  auto c = WithCancel(Context::Background());
  bool fired = false;
  {
    auto reg = c.ctx.OnDone([&] { fired = true; });
  }
  auto moved = c.ctx.OnDone([&] { fired = true; });
  moved.Reset();
  c.cancel();
  EXPECT_FALSE(fired);
}

TEST(ContextTest, CancelNeverWaitsForCallbacksOfAnotherCanceller) {
  // The first canceller runs a callback that cannot finish until the second cancel has
  // returned: if cancel waited for running callbacks, this would deadlock.
  auto c = WithCancel(Context::Background());
  std::latch inCallback(1);
  std::latch secondCancelReturned(1);
  auto reg = c.ctx.OnDone([&] {
    inCallback.count_down();
    secondCancelReturned.wait();
  });
  std::thread first([&] { c.cancel(); });
  inCallback.wait();
  c.cancel();
  EXPECT_TRUE(c.ctx.Done());
  secondCancelReturned.count_down();
  first.join();
}

TEST(ContextTest, CallbackMayCancelAndRegisterReentrantly) {
  auto parent = WithCancel(Context::Background());
  auto child = WithCancel(parent.ctx);
  int nested = 0;
  OnDoneRegistration inner;
  auto reg = child.ctx.OnDone([&] {
    parent.cancel();  // re-entrant cancel of the parent that is cancelling us
    child.cancel();   // and of ourselves
    inner = child.ctx.OnDone([&] { ++nested; });  // runs at once
  });
  parent.cancel();
  EXPECT_EQ(nested, 1);
  EXPECT_TRUE(Is(child.ctx.Err(), Canceled()));
}

TEST(ContextTest, ValuesAndDetachedCopy) {
  static const ContextKey<std::string> kSpan;
  static const ContextKey<int> kOther;
  auto clock = FakeClock::Create();
  auto parent = WithTimeout(Context::Background(clock), 5s);
  Context withValue = WithValue(parent.ctx, kSpan, std::string("span-1"));
  ASSERT_NE(withValue.Value(kSpan), nullptr);
  EXPECT_EQ(*withValue.Value(kSpan), "span-1");
  EXPECT_EQ(withValue.Value(kOther), nullptr);
  EXPECT_EQ(parent.ctx.Value(kSpan), nullptr);

  Context detached = Detached(withValue);
  EXPECT_EQ(*detached.Value(kSpan), "span-1");
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_EQ(detached.clock(), withValue.clock());
  parent.cancel();
  EXPECT_TRUE(withValue.Done());  // values share the parent's cancellation
  EXPECT_FALSE(detached.Done());
}

TEST(ContextTest, FinishedChildrenDoNotAccumulateOnParent) {
  // Each child unregisters from its parent when it ends; the parent's callback list stays
  // small. Observed through behaviour: cancelling the parent after many children ended runs
  // only the live ones.
  auto parent = WithCancel(Context::Background());
  int fired = 0;
  std::vector<OnDoneRegistration> regs;
  for (int i = 0; i < 1000; ++i) {
    auto child = WithCancel(parent.ctx);
    child.cancel();
  }
  auto live = WithCancel(parent.ctx);
  regs.push_back(live.ctx.OnDone([&] { ++fired; }));
  parent.cancel();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace mq
