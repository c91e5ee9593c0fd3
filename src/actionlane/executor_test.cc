/*
 * Drives one lane through its start, stop, block and reset transitions and checks tickets,
 * contexts and attempt counts after each step. Time comes from a fake clock that moves only on
 * Advance, so deadline and window edges are hit exactly and without sleeping. The last lane test
 * runs four threads against the same lane and checks what must hold whatever the interleaving.
 */
#include "actionlane/executor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mq::actionlane {
namespace {

using std::chrono::seconds;

class ExecutorTest : public ::testing::Test {
 protected:
  // Declared first because members are initialized in declaration order, and both root and lane
  // are built from this clock.
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  Context root = Context::Background(clock);
  Executor lane{clock};
};

TEST_F(ExecutorTest, StartSupersedesTheRunningActionAndCountsGenerations) {
  EXPECT_FALSE(
      lane.Current(Session{}));  // fresh lane, generation 0: the zero ticket is not current
  auto first = lane.Start(root, Duration::zero());
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(lane.Generation(), 1u);
  EXPECT_TRUE(lane.Current(first.session));

  auto second = lane.Start(root, Duration::zero());
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(lane.Generation(), 2u);
  EXPECT_TRUE(first.ctx.Done());
  EXPECT_FALSE(lane.Current(first.session));
  EXPECT_TRUE(lane.Current(second.session));

  // A late Finish of the superseded ticket leaves its successor running.
  lane.Finish(first.session);
  EXPECT_TRUE(lane.Current(second.session));
  EXPECT_FALSE(second.ctx.Done());
  lane.Finish(second.session);
  EXPECT_FALSE(lane.Current(second.session));
  EXPECT_TRUE(second.ctx.Done());
}

TEST_F(ExecutorTest, BlockRefusesStartsUntilReset) {
  auto running = lane.Start(root, Duration::zero());
  lane.Block();
  EXPECT_TRUE(running.ctx.Done());
  EXPECT_FALSE(lane.Current(running.session));
  EXPECT_TRUE(lane.Blocked());

  // Taken after Block, which has already raised the generation, so the comparison below shows that
  // the refused Start itself changes nothing.
  uint64_t gen = lane.Generation();
  auto refused = lane.Start(root, Duration::zero());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.session, Session{});
  EXPECT_EQ(lane.Generation(), gen);

  lane.Stop();  // Stop leaves the block in place
  EXPECT_TRUE(lane.Blocked());
  lane.Reset();
  EXPECT_FALSE(lane.Blocked());
  EXPECT_TRUE(lane.Start(root, Duration::zero()).ok);
}

TEST_F(ExecutorTest, StopWithNothingRunningStillAdvancesTheGeneration) {
  lane.Stop();
  EXPECT_EQ(lane.Generation(), 1u);
  // A ticket carrying the lane's generation is still not current without a running action.
  EXPECT_FALSE(lane.Current(Session{1}));
}

TEST_F(ExecutorTest, DeadlineEndsTheContextButKeepsTheTicket) {
  auto a = lane.Start(root, seconds(5));
  // Lands exactly on the deadline, which already counts as passed.
  clock->Advance(seconds(5));
  EXPECT_TRUE(a.ctx.Done());
  EXPECT_TRUE(Is(a.ctx.Err(), ErrorKind::kDeadlineExceeded));
  EXPECT_TRUE(lane.Current(a.session));
  lane.Finish(a.session);
  EXPECT_FALSE(lane.Current(a.session));
}

TEST_F(ExecutorTest, PermitCountsAttemptsInsideTheWindow) {
  // One lane session per case: `elapsed` passes once after the opening instant, then Permit is
  // called once for each entry of `want`, which holds the expected count and verdict.
  struct Case {
    const char* name;
    bool zeroOpened;
    Duration window;
    int max;
    Duration elapsed;
    std::vector<std::pair<int, bool>> want;
  };
  const std::vector<Case> cases = {
      {"three of four in the window",
       false,
       seconds(15),
       3,
       seconds(1),
       {{1, true}, {2, true}, {3, true}, {3, false}}},
      {"window edge is inside", false, seconds(15), 3, seconds(15), {{1, true}}},
      {"after the window", false, seconds(15), 3, seconds(16), {{0, false}}},
      {"zero opened instant", true, seconds(15), 3, seconds(0), {{0, false}}},
      {"zero window", false, Duration::zero(), 3, seconds(0), {{0, false}}},
      {"zero maximum", false, seconds(15), 0, seconds(0), {{0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new action for each case puts the attempt count back to 0, so the three grants of the
    // first case do not leak into the next. The clock is not rewound between cases, which is why
    // the opening instant is read again each time.
    auto a = lane.Start(root, Duration::zero());
    MonoTime opened = c.zeroOpened ? MonoTime{} : clock->Monotonic();
    clock->Advance(c.elapsed);
    for (auto [attempt, ok] : c.want) {
      auto g = lane.Permit(a.session, opened, c.window, c.max);
      EXPECT_EQ(g.attempt, attempt);
      EXPECT_EQ(g.ok, ok);
    }
  }
}

TEST_F(ExecutorTest, PermitRefusesStaleTicketsAndRestartsTheCount) {
  auto a = lane.Start(root, Duration::zero());
  MonoTime opened = clock->Monotonic();
  EXPECT_TRUE(lane.Permit(a.session, opened, seconds(15), 3).ok);
  EXPECT_TRUE(lane.Permit(a.session, opened, seconds(15), 3).ok);
  auto b = lane.Start(root, Duration::zero());
  // The ticket is refused although the window is open and only two of three attempts were used.
  // The new action then starts at attempt 1, not 3, because its Start cleared the count.
  EXPECT_FALSE(lane.Permit(a.session, opened, seconds(15), 3).ok);
  EXPECT_EQ(lane.Permit(b.session, opened, seconds(15), 3).attempt, 1);
}

// Concurrent starts, stops and checks: exactly one ticket is current at the end, and every
// superseded context has ended.
TEST_F(ExecutorTest, ConcurrentUseKeepsOneCurrentTicket) {
  std::vector<std::thread> threads;
  // One list per thread, sized before the threads start. Each thread appends only to its own list,
  // so the lists need no lock.
  std::vector<std::vector<Executor::Started>> got(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto s = lane.Start(root, Duration::zero());
        if (s.ok) got[size_t(t)].push_back(s);
        // This may end an action that another thread has just started. The ticket used below can
        // therefore be stale already, so the results of Permit are not checked.
        if (i % 7 == 0) lane.Stop();
        if (s.ok) (void)lane.Permit(s.session, clock->Monotonic(), seconds(1), 2);
        if (s.ok && i % 5 == 0) lane.Finish(s.session);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Supersedes any action the loops left running. From here on each collected context must have
  // ended and no collected ticket may be current.
  auto last = lane.Start(root, Duration::zero());
  int current = 0;
  for (auto& list : got) {
    for (auto& s : list) {
      EXPECT_TRUE(s.ctx.Done());
      if (lane.Current(s.session)) ++current;
    }
  }
  EXPECT_EQ(current, 0);
  EXPECT_TRUE(lane.Current(last.session));
}

TEST(FormatDueTest, TheZeroInstantIsYearOne) {
  EXPECT_EQ(FormatDue(WallTime{}), "0001-01-01T00:00:00Z");
  // This instant lies 1767225600 seconds after WallTime{}, which places the zero value at the Unix
  // epoch. Without its special case the zero instant would be printed as 1970.
  EXPECT_EQ(FormatDue(WallTime{} + std::chrono::seconds(1767225600)), "2026-01-01T00:00:00Z");
}

}  // namespace
}  // namespace mq::actionlane
