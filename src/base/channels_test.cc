/*
 * Tests each channel alone and then an Inbox over all of them, with real threads but fake time.
 * Deadlines and timers move only when a test advances the FakeClock. Where a thread may or may not
 * be parked when the test acts, the expected result is the same either way. Values written by
 * threads are read after a join or passed through a channel.
 */
#include "base/channels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace mq {
namespace {

using std::chrono::seconds;

TEST(LatestTest, ReadersNeverSeeAnOlderValueAfterANewerOne) {
  struct Stamp {
    int writer;
    int seq;
  };
  constexpr int kWriters = 4;
  constexpr int kPuts = 2000;
  Latest<Stamp> slot;
  Context ctx = Context::Background();

  std::vector<std::thread> threads;
  // One element per reader, so the threads never write to the same string.
  std::vector<std::string> faults(2);
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      std::vector<int> lastSeq(kWriters, 0);
      uint64_t lastRev = 0;
      // Each Put advances the revision by one, so 4 writers with 2000 puts end at 8000. A reader
      // may skip revisions but must reach the last; waiting beyond it would block forever.
      while (lastRev < uint64_t{kWriters} * kPuts) {
        auto e = slot.WaitNewer(ctx, lastRev);
        if (!e.ok()) return;
        if (e->revision <= lastRev) faults[r] = "revision went back";
        // Sequence numbers are ordered only within one writer, hence a separate last value for
        // each.
        if (e->value.seq < lastSeq[e->value.writer]) faults[r] = "value went back";
        lastRev = e->revision;
        lastSeq[e->value.writer] = e->value.seq;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int s = 1; s <= kPuts; ++s) slot.Put({w, s});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(faults, std::vector<std::string>(2));
  EXPECT_EQ(slot.Revision(), uint64_t{kWriters} * kPuts);
}

TEST(LatestTest, TakeEmptiesTheSlotAndWaitsEndWithTheContext) {
  Latest<std::string> slot;
  EXPECT_FALSE(slot.Get());
  EXPECT_EQ(slot.Put("a"), 1U);
  EXPECT_EQ(slot.Put("b"), 2U);
  EXPECT_EQ(slot.Get()->value, "b");
  auto taken = slot.Take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->revision, 2U);
  EXPECT_EQ(taken->value, "b");
  EXPECT_FALSE(slot.Take());
  EXPECT_EQ(slot.Revision(), 2U);

  auto clock = FakeClock::Create();
  auto [ctx, cancel] = WithTimeout(Context::Background(clock), seconds(3));
  std::thread waiter([&, ctx = ctx] {
    // The slot is empty and its revision is still 2, so only the deadline can end this wait.
    auto r = slot.WaitNewer(ctx, 2);
    EXPECT_TRUE(Is(r.error(), ErrorKind::kDeadlineExceeded));
  });
  clock->Advance(seconds(3));
  waiter.join();
}

TEST(DropOldestQueueTest, DropsTheOldestAndCounts) {
  struct Case {
    size_t capacity;
    int pushes;
    std::vector<int> kept;
    uint64_t dropped;
  };
  const Case cases[] = {
      {3, 2, {1, 2}, 0}, {3, 3, {1, 2, 3}, 0}, {3, 5, {3, 4, 5}, 2},
      {1, 4, {4}, 3},    {0, 2, {2}, 1},  // taken as capacity 1
  };
  for (const Case& c : cases) {
    DropOldestQueue<int> q(c.capacity);
    int refused = 0;
    // Push returns false when it drops an entry. With capacity 3 and 5 pushes, 4 drops 1 and 5
    // drops 2, leaving 3, 4, 5.
    for (int i = 1; i <= c.pushes; ++i) refused += q.Push(i) ? 0 : 1;
    EXPECT_EQ(q.Dropped(), c.dropped) << c.capacity << "/" << c.pushes;
    EXPECT_EQ(uint64_t(refused), c.dropped);
    EXPECT_EQ(q.TakeAll(), c.kept) << c.capacity << "/" << c.pushes;
    EXPECT_EQ(q.Size(), 0U);
  }
}

TEST(DropOldestQueueTest, PopWaitsForAnEntryOrTheContext) {
  DropOldestQueue<std::string> q(2);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread consumer([&, ctx = ctx] {
    auto first = q.Pop(ctx);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, "x");
    EXPECT_EQ(q.Pop(ctx).error(), Canceled());
  });
  q.Push("x");
  // An entry is taken even from an ended context; the second Pop ends with the cancel whether
  // it was already waiting or not.
  cancel();
  consumer.join();
}

TEST(SignalTest, NotificationsMergeAndWaitEndsWithTheContext) {
  Signal s;
  EXPECT_FALSE(s.TryTake());
  s.Notify();
  s.Notify();
  s.Notify();
  EXPECT_TRUE(s.TryTake());
  EXPECT_FALSE(s.TryTake());

  // The notification comes before the wait and is kept, so Wait returns without blocking.
  s.Notify();
  EXPECT_TRUE(s.Wait(Context::Background()).ok());
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(s.Wait(ctx).error(), Canceled());
}

TEST(SemaphoreTest, CountsPermitsAndWaitsUnderTheContext) {
  auto clock = FakeClock::Create();
  Semaphore sem(2);
  EXPECT_TRUE(sem.TryAcquire());
  EXPECT_TRUE(sem.Acquire(Context::Background(clock)).ok());
  EXPECT_FALSE(sem.TryAcquire());

  // A waiter gets the next released permit.
  Status got;
  std::thread waiter([&] { got = sem.Acquire(Context::Background(clock)); });
  // This may run before the waiter blocks; the permit is a count, so it is not lost.
  sem.Release();
  waiter.join();
  EXPECT_TRUE(got.ok());
  // Two permits were taken, one was released and the waiter took it, which leaves none.
  EXPECT_EQ(sem.Available(), 0);

  // A waiter whose deadline passes gives up without a permit.
  auto [ctx, cancel] = WithTimeout(Context::Background(clock), seconds(1));
  std::thread late([&, ctx = ctx] { got = sem.Acquire(ctx); });
  clock->Advance(seconds(1));
  late.join();
  EXPECT_TRUE(Is(got.error(), ErrorKind::kDeadlineExceeded));
  sem.Release();
  // The timed-out waiter changed nothing, so the count goes from 0 to 1.
  EXPECT_EQ(sem.Available(), 1);
}

TEST(WaitUntilTest, BroadcastReleasesEveryWaiterAndContextsEndTheirOwn) {
  std::mutex mu;
  std::condition_variable changed;
  int generation = 0;
  auto [gone, cancel] = WithCancel(Context::Background());
  std::vector<std::string> seen(3);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i, gone = gone] {
      // Waiter 2 alone gets the cancellable context; the others can leave only through the
      // generation change.
      const Context ctx = i == 2 ? gone : Context::Background();
      std::unique_lock lk(mu);
      seen[i] = WaitUntil(ctx, lk, changed, [&] { return generation > 0; }) ? "woken" : "left";
    });
  }
  // Called without holding mu, since the cancellation's wake-up locks it.
  cancel();
  waiters[2].join();  // the cancelled waiter leaves without any broadcast
  {
    // Changed under the waiters' mutex; otherwise a waiter between its check and its sleep could
    // miss the broadcast.
    std::lock_guard lk(mu);
    ++generation;
  }
  changed.notify_all();
  for (int i = 0; i < 2; ++i) waiters[i].join();
  EXPECT_EQ(seen, (std::vector<std::string>{"woken", "woken", "left"}));
}

// One loop over every kind of source; the test feeds each in turn and reads what the loop saw.
TEST(InboxTest, LoopWakesForEachSourceAndForTheEnd) {
  auto clock = FakeClock::Create();
  auto [ctx, cancel] = WithCancel(Context::Background(clock));
  Signal wake;
  Latest<int> latest;
  DropOldestQueue<int> queue(4);
  // Carries the loop's observations back to the test. Its 16 places exceed the six steps, so
  // nothing is dropped.
  DropOldestQueue<std::string> seen(16);
  Inbox inbox(ctx);
  const Inbox::Id kWake = inbox.Watch(wake);
  const Inbox::Id kLatest = inbox.Watch(latest);
  const Inbox::Id kQueue = inbox.Watch(queue);
  const Inbox::Id kEvent = inbox.AddEvent();
  const Inbox::Id kTimer = inbox.AddTimer();

  std::thread loop([&] {
    for (;;) {
      auto ev = inbox.Wait();
      if (!ev.ok()) {
        seen.Push("end:" + ev.error().Text());
        return;
      }
      // Separate tests rather than an else chain: one Wait can return several bits and clears them
      // all, so a skipped one would be lost.
      if (ev->Has(kWake)) seen.Push("signal");
      if (ev->Has(kLatest)) {
        if (auto v = latest.Take()) seen.Push("latest:" + std::to_string(v->value));
      }
      if (ev->Has(kQueue)) {
        for (int v : queue.TakeAll()) seen.Push("queue:" + std::to_string(v));
      }
      if (ev->Has(kEvent)) seen.Push("event");
      if (ev->Has(kTimer)) seen.Push("timer");
    }
  });

  Context wait = Context::Background();
  struct Step {
    std::function<void()> feed;
    std::string expect;
  };
  const std::vector<Step> steps = {
      {[&] { wake.Notify(); }, "signal"},
      {[&] { latest.Put(7); }, "latest:7"},
      {[&] { queue.Push(3); }, "queue:3"},
      {[&] { inbox.Post(kEvent); }, "event"},
      {[&] {
         inbox.Arm(kTimer, seconds(2));
         clock->Advance(seconds(1));
         ASSERT_EQ(clock->PendingTimers(), 1U);  // not yet due
         clock->Advance(seconds(1));
       },
       "timer"},
      {[&] { cancel(); }, "end:" + Canceled().Text()},
  };
  for (const Step& step : steps) {
    step.feed();
    // Waiting for the answer before the next feed keeps the sources from merging into one wake-up
    // and fixes the order.
    auto got = seen.Pop(wait);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, step.expect);
  }
  loop.join();
  EXPECT_EQ(seen.Size(), 0U);
}

TEST(InboxTest, ContentBeforeWatchingIsReportedAtOnce) {
  Signal wake;
  Latest<int> latest;
  DropOldestQueue<int> queue(2);
  wake.Notify();
  latest.Put(1);
  queue.Push(1);
  Inbox inbox(Context::Background());
  const Inbox::Id ids[] = {inbox.Watch(wake), inbox.Watch(latest), inbox.Watch(queue)};
  auto ev = inbox.Wait();
  ASSERT_TRUE(ev.ok());
  for (Inbox::Id id : ids) EXPECT_TRUE(ev->Has(id)) << id;
  // Empty although latest and queue still hold their values: the inbox reports arrivals, and Wait
  // has already taken those bits.
  EXPECT_TRUE(inbox.Poll().Empty());
  // Once watched, the signal's wake-ups go to the inbox.
  wake.Notify();
  EXPECT_FALSE(wake.TryTake());
  EXPECT_TRUE(inbox.Poll().Has(ids[0]));
}

TEST(InboxTest, RearmingDiscardsTheEarlierExpiry) {
  auto clock = FakeClock::Create();
  Inbox inbox(Context::Background(clock));
  const Inbox::Id t = inbox.AddTimer();

  // Re-armed before it fires: only the new due time counts.
  inbox.Arm(t, seconds(5));
  inbox.Arm(t, seconds(10));
  // One timer, not two: the second Arm removed the first from the clock.
  EXPECT_EQ(clock->PendingTimers(), 1U);
  clock->Advance(seconds(5));
  // Five seconds is the old due time, ten the new one.
  EXPECT_TRUE(inbox.Poll().Empty());
  clock->Advance(seconds(5));
  EXPECT_TRUE(inbox.Poll().Has(t));

  // Fired but not yet taken: re-arming throws the expiry away.
  inbox.Arm(t, seconds(1));
  clock->Advance(seconds(1));
  // The expiry is already a pending bit here, so stopping the timer is not enough; Arm must clear
  // the bit as well.
  inbox.Arm(t, seconds(3));
  EXPECT_TRUE(inbox.Poll().Empty());
  clock->Advance(seconds(3));
  EXPECT_TRUE(inbox.Poll().Has(t));

  // Disarmed: nothing fires.
  inbox.Arm(t, seconds(1));
  inbox.Disarm(t);
  EXPECT_EQ(clock->PendingTimers(), 0U);
  clock->Advance(seconds(2));
  EXPECT_TRUE(inbox.Poll().Empty());
}

TEST(InboxTest, ParkedLoopWakesOnTimerAndOnDeadline) {
  auto clock = FakeClock::Create();
  auto [ctx, cancel] = WithTimeout(Context::Background(clock), seconds(30));
  Inbox inbox(ctx);
  const Inbox::Id t = inbox.AddTimer();
  inbox.Arm(t, seconds(10));
  std::vector<std::string> seen;
  std::thread loop([&] {
    for (;;) {
      auto ev = inbox.Wait();
      if (!ev.ok()) {
        seen.push_back(Is(ev.error(), ErrorKind::kDeadlineExceeded) ? "deadline" : "other");
        return;
      }
      if (ev->Has(t)) seen.push_back("tick");
      // Arms the next tick only after this one is handled, which the test relies on to follow the
      // loop's progress.
      inbox.Arm(t, seconds(10));
    }
  });
  // Deadline timer plus the inbox timer; the loop re-arms after each tick.
  ASSERT_TRUE(clock->WaitForTimers(2));
  clock->Advance(seconds(10));
  // A second pending timer shows that the loop has taken the tick and armed again. Advancing
  // earlier would move the next due time and upset the schedule of 10, 20 and 30 seconds.
  ASSERT_TRUE(clock->WaitForTimers(2));
  clock->Advance(seconds(10));
  ASSERT_TRUE(clock->WaitForTimers(2));
  clock->Advance(seconds(10));  // the deadline and the third tick fall due together
  loop.join();
  // At 30 seconds the loop may see the third tick before the deadline or the deadline alone,
  // giving four or three entries. The last is the deadline in both cases, because the context's
  // end wins in Wait.
  ASSERT_GE(seen.size(), 3U);
  EXPECT_EQ(seen[0], "tick");
  EXPECT_EQ(seen[1], "tick");
  EXPECT_EQ(seen.back(), "deadline");
}

}  // namespace
}  // namespace mq
