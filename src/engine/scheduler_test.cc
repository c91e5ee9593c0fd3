// The query gate and the request scheduler, one table of cases. Waits that a case needs to
// pass are on the fake clock; the test only waits (in real time, bounded) for threads to park.
#include "engine/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "apperrors/apperrors.h"
#include "engine/test_support.h"

namespace mq::engine {
namespace {

using std::chrono::seconds;

// Everything a case works on. Contexts derived from root take their time from the fake clock, so a
// timeout elapses only when a case advances it. clock must stay declared before root, which is
// initialised from it. Releases point back into gate and sched, so a case must drop them before
// the fixture is destroyed.
struct Fixture {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  Context root = Context::Background(clock);
  QuerySession gate;
  RequestScheduler sched;
};

// A successful history result tagged through meta.returned, so that a case can tell which load
// produced what a caller received.
core::HistoryResult Result1(int returned) {
  core::HistoryResult r;
  r.meta.returned = returned;
  return r;
}

struct Case {
  const char* name;
  std::function<void(Fixture&)> run;
};

// Cases synchronise on the scheduler's counters: a thread is known to be parked once Waiting()
// reaches the expected number, and only then is the next step taken. Starting the next step
// earlier would let threads arrive in a different order and test something else.
const Case kCases[] = {
    {"second lookup fails at once with QueryBusy; admitted again after release",
     [](Fixture& f) {
       auto a = f.gate.Begin(f.root);
       ASSERT_TRUE(a.ok());
       auto b = f.gate.Begin(f.root);
       ASSERT_FALSE(b.ok());
       EXPECT_EQ(apperrors::CodeOf(b.error()), "QueryBusy");
       a->release();
       // The temporary admission is destroyed at the end of this statement, and its release frees
       // the gate again.
       EXPECT_TRUE(f.gate.Begin(f.root).ok());
     }},
    {"a query's context ends 12 s after begin",
     [](Fixture& f) {
       auto a = f.gate.Begin(f.root);
       ASSERT_TRUE(a.ok());
       // 11 s leaves one second of the 12 s limit; the next advance brings the total to exactly
       // 12.
       f.clock->Advance(seconds(11));
       EXPECT_FALSE(a->ctx.Done());
       f.clock->Advance(seconds(1));
       EXPECT_TRUE(Is(a->ctx.Err(), ErrorKind::kDeadlineExceeded));
     }},
    {"waitForIdle on a free gate returns at once and leaves it free",
     [](Fixture& f) {
       EXPECT_TRUE(f.gate.WaitForIdle(f.root).ok());
       // Begin would report QueryBusy here if WaitForIdle had taken the gate and kept it.
       EXPECT_TRUE(f.gate.Begin(f.root).ok());
     }},
    {"waitForIdle while a query holds the gate past 12 s gives the deadline error",
     [](Fixture& f) {
       // This query's own context also expires at 12 s, but that does not free the gate: only the
       // release clears held_. The waiter therefore runs into its own deadline.
       auto a = f.gate.Begin(Context::Background(f.clock));
       ASSERT_TRUE(a.ok());
       // Counted after Begin, so the query's timer is already included and one more means that
       // WaitForIdle has set its own. Advancing before that would start the waiter's 12 s late,
       // and idle.get() would never return.
       size_t before = f.clock->PendingTimers();
       auto idle = std::async(std::launch::async, [&] { return f.gate.WaitForIdle(f.root); });
       ASSERT_TRUE(f.clock->WaitForTimers(before + 1));
       f.clock->Advance(seconds(12));
       Status s = idle.get();
       EXPECT_TRUE(Is(s.error(), ErrorKind::kDeadlineExceeded));
     }},
    {"waitForIdle never makes a concurrent begin fail",
     [](Fixture& f) {
       // Repeated because the outcome depends on how the release, the waking waiter and the second
       // Begin interleave.
       for (int i = 0; i < 200; ++i) {
         auto a = f.gate.Begin(f.root);
         ASSERT_TRUE(a.ok());
         std::atomic<bool> waiting{false};
         std::thread idle([&] {
           // Set before the call, so the main thread may release the gate just before the wait
           // starts or while it is under way. Both orders are wanted.
           waiting = true;
           EXPECT_TRUE(f.gate.WaitForIdle(f.root).ok());
         });
         ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
         a->release();
         auto b = f.gate.Begin(f.root);
         EXPECT_TRUE(b.ok()) << "iteration " << i;
         // The waiter may miss the short gap between the two queries and then wait for this one.
         // It has to be released before the join, since nobody advances the clock to end the wait.
         if (b.ok()) b->release();
         idle.join();
       }
     }},
    {"a user request interrupts the automatic holder; no automatic request cuts in",
     [](Fixture& f) {
       auto holder = f.sched.AcquireAutomatic(f.root);
       ASSERT_TRUE(holder.ok());
       std::atomic<bool> otherGot{false}, userGot{false};
       std::thread other([&] {
         auto s = f.sched.AcquireAutomatic(f.root);
         ASSERT_TRUE(s.ok());
         EXPECT_TRUE(userGot.load());  // the user went first
         otherGot = true;
       });
       // The automatic request is parked before the user thread starts, so the user is served
       // first by priority and not by order of arrival.
       ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 1; }));
       std::thread user([&] {
         auto s = f.sched.Acquire(f.root, true);
         ASSERT_TRUE(s.ok());
         // Set while this thread still holds the slot; the other request cannot get in before it
         // and read false.
         userGot = true;
         EXPECT_FALSE(otherGot.load());
       });
       // The user's announcement cancels the holder's context but does not take the slot away.
       // Both waiters stay parked until the release below.
       ASSERT_TRUE(Eventually([&] { return holder->ctx.Done(); }));
       EXPECT_TRUE(Is(holder->ctx.Err(), ErrorKind::kCanceled));
       holder->release();
       user.join();
       other.join();
       EXPECT_TRUE(userGot && otherGot);
     }},
    {"two automatic waiters do not take the slot while a user request is announced",
     [](Fixture& f) {
       // A manual holder stores no interrupt, so the user request that follows has nothing to
       // cancel and simply queues.
       auto holder = f.sched.Acquire(f.root, true);
       ASSERT_TRUE(holder.ok());
       std::atomic<int> order{0};
       int userAt = 0, autoAt[2] = {0, 0};
       std::thread user([&] {
         auto s = f.sched.Acquire(f.root, true);
         // Incremented while s still holds the slot, so the numbers follow the order in which the
         // slot was granted.
         userAt = ++order;
       });
       // The user has to be counted in manual_ before the automatic requests start, since that
       // count is what keeps them out.
       ASSERT_TRUE(Eventually([&] { return f.sched.ManualWaiting() == 1; }));
       std::thread a0([&] {
         auto s = f.sched.Acquire(f.root, false);
         autoAt[0] = ++order;
       });
       std::thread a1([&] {
         auto s = f.sched.Acquire(f.root, false);
         autoAt[1] = ++order;
       });
       // The user and both automatic requests are parked, so the release wakes all three at once
       // and the wait condition alone picks the winner.
       ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 3; }));
       holder->release();
       user.join();
       a0.join();
       a1.join();
       EXPECT_EQ(userAt, 1);
       // The two automatic requests may take places 2 and 3 in either order, so each is only
       // checked to come after the user.
       EXPECT_GT(autoAt[0], 1);
       EXPECT_GT(autoAt[1], 1);
     }},
    {"a user request that gives up undoes its announcement and automatic waiters proceed",
     [](Fixture& f) {
       auto holder = f.sched.Acquire(f.root, true);
       ASSERT_TRUE(holder.ok());
       // The timer is created here, before the thread starts, so the 2 s advance below ends the
       // wait however late the thread runs.
       auto userCtx = WithTimeout(f.root, seconds(2));
       std::thread user([&] {
         auto s = f.sched.Acquire(userCtx.ctx, true);
         EXPECT_TRUE(Is(s.error(), ErrorKind::kDeadlineExceeded));
       });
       ASSERT_TRUE(Eventually([&] { return f.sched.ManualWaiting() == 1; }));
       std::atomic<bool> autoGot{false};
       std::thread automatic([&] {
         auto s = f.sched.Acquire(f.root, false);
         autoGot = s.ok();
       });
       ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 2; }));
       // Ends the user's wait while the slot is still held. acquireLocked then takes its count
       // back out of manual_ and signals the waiters.
       f.clock->Advance(seconds(2));
       user.join();
       EXPECT_EQ(f.sched.ManualWaiting(), 0);
       holder->release();
       // The automatic request has no deadline: had manual_ stayed at 1, it would never get the
       // slot and this join would hang.
       automatic.join();
       EXPECT_TRUE(autoGot);
     }},
    {"two callers of one key share one load and its result",
     [](Fixture& f) {
       std::promise<void> gateOpen;
       std::shared_future<void> open = gateOpen.get_future().share();
       std::atomic<int> loads{0};
       auto load = [&](const Context&) -> Result<core::HistoryResult> {
         ++loads;
         // Keeps the leader inside its load, with the flight registered, until the second caller
         // has joined.
         open.wait();
         return Result1(7);
       };
       auto first = std::async(std::launch::async,
                               [&] { return f.sched.History(f.root, "1:p", false, load); });
       ASSERT_TRUE(Eventually([&] { return loads == 1; }));
       auto second = std::async(std::launch::async,
                                [&] { return f.sched.History(f.root, "1:p", false, load); });
       // Counts the second caller alone: the leader already has the slot and is loading, so it is
       // not waiting.
       ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 1; }));
       gateOpen.set_value();
       EXPECT_EQ(first.get()->meta.returned, 7);
       EXPECT_EQ(second.get()->meta.returned, 7);
       EXPECT_EQ(loads, 1);
       EXPECT_EQ(f.sched.Flights(), 0u);
     }},
    {"after a cancelled flight an automatic joiner loads again; a user joiner after any failure",
     [](Fixture& f) {
       // The first round pairs a cancelled flight with an automatic joiner, the second an ordinary
       // failure with a user joiner. Both satisfy the retry condition in History, provided the
       // joiner's own context is still live.
       for (bool userJoiner : {false, true}) {
         std::promise<void> release;
         std::shared_future<void> go = release.get_future().share();
         std::atomic<int> loads{0};
         auto failing = [&](const Context&) -> Result<core::HistoryResult> {
           ++loads;
           go.wait();
           // The load ignores its context. In the second round the joining user cancels that
           // context, yet the flight still ends with the ordinary failure, so the retry is due to
           // the joiner being a user.
           return userJoiner ? NewError("regional failure") : Canceled();
         };
         auto leader = std::async(std::launch::async,
                                  [&] { return f.sched.History(f.root, "1:q", false, failing); });
         ASSERT_TRUE(Eventually([&] { return loads == 1; }));
         auto joiner = std::async(std::launch::async, [&] {
           return f.sched.History(f.root, "1:q", userJoiner,
                                  [&](const Context&) -> Result<core::HistoryResult> {
                                    ++loads;
                                    return Result1(3);
                                  });
         });
         ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 1; }));
         release.set_value();
         EXPECT_FALSE(leader.get().ok());
         auto r = joiner.get();
         ASSERT_TRUE(r.ok()) << userJoiner;
         EXPECT_EQ(r->meta.returned, 3);
         // One failed load by the leader and one by the joiner. The flight is erased before it is
         // marked done, so the joiner finds none on its next pass and leads a new one.
         EXPECT_EQ(loads, 2);
       }
     }},
    {"an automatic joiner does not load again after a failure that is not a cancellation",
     [](Fixture& f) {
       std::promise<void> release;
       std::shared_future<void> go = release.get_future().share();
       std::atomic<int> loads{0};
       auto leader = std::async(std::launch::async, [&] {
         return f.sched.History(f.root, "1:r", false, [&](const Context&) {
           ++loads;
           go.wait();
           return Result<core::HistoryResult>(NewError("down"));
         });
       });
       ASSERT_TRUE(Eventually([&] { return loads == 1; }));
       auto joiner = std::async(std::launch::async, [&] {
         return f.sched.History(f.root, "1:r", false, [&](const Context&) {
           ++loads;
           return Result<core::HistoryResult>(Result1(1));
         });
       });
       ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 1; }));
       release.set_value();
       EXPECT_FALSE(leader.get().ok());
       // The leader's own error, passed on to the joiner. Retrying would have given a result with
       // 1 and raised loads to 2.
       EXPECT_EQ(joiner.get().error().Text(), "down");
       EXPECT_EQ(loads, 1);
     }},
    {"a joiner whose context ends returns its own error; the flight goes on",
     [](Fixture& f) {
       std::promise<void> release;
       std::shared_future<void> go = release.get_future().share();
       std::atomic<int> loads{0};
       auto leader = std::async(std::launch::async, [&] {
         return f.sched.History(f.root, "1:s", false, [&](const Context& c) {
           ++loads;
           go.wait();
           // Reports the context's error if the joiner's cancellation had reached the load, which
           // would make the check on the leader's result fail.
           return Result<core::HistoryResult>(c.Done() ? Result<core::HistoryResult>(c.Err())
                                                       : Result1(5));
         });
       });
       ASSERT_TRUE(Eventually([&] { return loads == 1; }));
       // A child of root, so cancelling it ends the joiner's wait without touching the context
       // that the leader loads under.
       auto mine = WithCancel(f.root);
       auto joiner = std::async(std::launch::async, [&] {
         return f.sched.History(mine.ctx, "1:s", false, [&](const Context&) {
           ++loads;
           return Result<core::HistoryResult>(Result1(1));
         });
       });
       ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 1; }));
       mine.cancel();
       // Obtained while the leader is still blocked in its load, so the joiner does not wait for
       // the flight to end.
       EXPECT_TRUE(Is(joiner.get().error(), ErrorKind::kCanceled));
       release.set_value();
       auto r = leader.get();
       ASSERT_TRUE(r.ok());
       EXPECT_EQ(r->meta.returned, 5);
     }},
    {"a user joining an automatic flight interrupts it and keeps automatic requests out",
     [](Fixture& f) {
       std::atomic<int> loads{0};
       std::atomic<bool> userDone{false};
       auto leader = std::async(std::launch::async, [&] {
         return f.sched.History(f.root, "1:t", false, [&](const Context& c) {
           ++loads;
           c.Wait();  // an interruptible read: ends when the user request cancels it
           return Result<core::HistoryResult>(c.Err());
         });
       });
       ASSERT_TRUE(Eventually([&] { return loads == 1; }));
       // An automatic request for another key waits for the slot.
       std::atomic<bool> otherBeforeUser{false};
       std::thread other([&] {
         auto s = f.sched.Acquire(f.root, false);
         otherBeforeUser = !userDone.load();
       });
       // The other automatic request is parked before the user arrives and would take the slot as
       // soon as the interrupted leader frees it, were no user counted as waiting.
       ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 1; }));
       auto user = std::async(std::launch::async, [&] {
         // Joining counts the user in manual_ and cancels the leader's read. The user then retries
         // and carries that count into its own wait for the slot, which closes the gap between the
         // two holders.
         auto r = f.sched.History(f.root, "1:t", true, [&](const Context&) {
           ++loads;
           userDone = true;  // the user holds the slot
           return Result<core::HistoryResult>(Result1(9));
         });
         userDone = true;
         return r;
       });
       auto r = user.get();
       ASSERT_TRUE(r.ok());
       EXPECT_EQ(r->meta.returned, 9);
       EXPECT_TRUE(Is(leader.get().error(), ErrorKind::kCanceled));
       other.join();
       EXPECT_FALSE(otherBeforeUser);
       // The interrupted load and the user's own. The other request takes the bare slot and runs
       // no load.
       EXPECT_EQ(loads, 2);
       EXPECT_EQ(f.sched.ManualWaiting(), 0);
     }},
    {"the automatic leader of a flight a user joins is served as a user request",
     [](Fixture& f) {
       // Another automatic read holds the slot; the flight's leader waits behind it.
       auto holder = f.sched.AcquireAutomatic(f.root);
       ASSERT_TRUE(holder.ok());
       std::promise<void> finish;
       std::shared_future<void> go = finish.get_future().share();
       std::atomic<int> loads{0};
       std::atomic<bool> loadInterrupted{false};
       auto leader = std::async(std::launch::async, [&] {
         return f.sched.History(f.root, "1:u", false, [&](const Context& c) {
           ++loads;
           go.wait();
           // Sampled after the second user request has queued, so an interruption caused by that
           // request would show up here.
           loadInterrupted = c.Done();
           return Result<core::HistoryResult>(Result1(4));
         });
       });
       ASSERT_TRUE(Eventually([&] { return f.sched.Waiting() == 1; }));
       // The deadline is not reached when the case passes. It lets the user give up if the leader
       // never gets the slot, so that a failure ends instead of hanging.
       auto userCtx = WithTimeout(f.root, kQueryTimeout);
       auto user = std::async(std::launch::async, [&] {
         return f.sched.History(userCtx.ctx, "1:u", true, [&](const Context&) {
           ++loads;
           return Result<core::HistoryResult>(Result1(8));
         });
       });
       // The user joins the flight of a leader that is still queued, and its announcement cancels
       // this unrelated holder, which frees the way for the leader.
       ASSERT_TRUE(Eventually([&] { return holder->ctx.Done(); }));
       holder->release();
       // The leader takes the freed slot although a user request is counted as waiting.
       const bool loaded = Eventually([&] { return loads == 1; });
       EXPECT_TRUE(loaded) << "the leader waits for the user that waits for it";
       if (!loaded) f.clock->Advance(kQueryTimeout);  // the user gives up, so the case ends
       // Another user request does not interrupt the load a user waits for.
       std::thread other([&] { EXPECT_TRUE(f.sched.Acquire(f.root, true).ok()); });
       // With the load running, the two waiters are the user parked on the flight and the new
       // request parked on the slot. If the user has given up, only the new request remains.
       EXPECT_TRUE(Eventually([&] { return f.sched.Waiting() == (loaded ? 2 : 1); }));
       finish.set_value();
       other.join();
       auto r = user.get();
       ASSERT_TRUE(r.ok()) << r.error().Text();
       EXPECT_EQ(r->meta.returned, 4);
       EXPECT_EQ(leader.get()->meta.returned, 4);
       EXPECT_EQ(loads, 1);
       // Once a user has joined, the leader takes the slot without storing its cancel, so the
       // later user request finds nothing to interrupt.
       EXPECT_FALSE(loadInterrupted);
       EXPECT_EQ(f.sched.ManualWaiting(), 0);
     }},
};

class SchedulerTest : public ::testing::TestWithParam<Case> {};

// A failed ASSERT leaves only the case's function, so the check below still runs. By then the
// case's local admissions have been destroyed, and a slot that is still busy means a release was
// lost.
TEST_P(SchedulerTest, Case) {
  Fixture f;
  GetParam().run(f);
  EXPECT_FALSE(f.sched.Busy());
}

// gtest accepts only letters, digits and underscores in parameter names, so the sentence in
// Case::name cannot be used. The index is used instead: the first case is Case0, and inserting one
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SchedulerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace mq::engine
