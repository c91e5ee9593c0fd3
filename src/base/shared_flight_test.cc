#include "base/shared_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace mq {
namespace {

using std::chrono::seconds;

// A load that waits until the test lets it finish (or its context ends) and reports how it
// ended.
// The loads run on the flights' own tasks and notify its channels: declare it before the
// SharedFlight, whose destructor waits for those tasks, so that it outlives them.
struct GatedLoad {
  Signal go;
  std::atomic<int> started{0};
  Latest<std::string> ended;  // "ok" or the load context's error

  SharedFlight<std::string, std::string>::LoadFn fn(std::string value) {
    return [this, value](const Context& ctx) -> Result<std::string> {
      ++started;
      if (Status s = go.Wait(ctx); !s.ok()) {
        ended.Put(s.error().Text());
        return s.error();
      }
      ended.Put("ok");
      return value;
    };
  }
  std::string waitEnded() {
    auto e = ended.WaitNewer(Context::Background(), 0);
    return e.ok() ? e->value : "";
  }
};

const ContextKey<std::string> kSpan;

TEST(SharedFlightTest, ManyCallersShareOneLoad) {
  auto clock = FakeClock::Create();
  SharedFlight<std::string, std::string, std::string> flights(seconds(8));
  Context ctx = WithValue(Context::Background(clock), kSpan, std::string("span-1"));
  Signal go;
  std::atomic<int> loads{0};
  auto load = [&](const Context& c) -> Result<std::string> {
    ++loads;
    const std::string* span = c.Value(kSpan);
    if (Status s = go.Wait(c); !s.ok()) return s.error();
    return "page of " + (span ? *span : std::string("?"));
  };

  std::vector<SharedFlight<std::string, std::string, std::string>::Ticket> tickets;
  tickets.push_back(flights.Join(ctx, "k", load, "user"));
  for (int i = 0; i < 4; ++i)
    tickets.push_back(flights.Join(Context::Background(clock), "k", load, "auto"));
  EXPECT_TRUE(tickets[0].leader());
  EXPECT_FALSE(tickets[1].leader());
  EXPECT_EQ(tickets[3].tag(), "user");  // joiners read the leader's tag

  std::vector<std::string> results(tickets.size());
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < tickets.size(); ++i) {
    waiters.emplace_back([&, i] {
      auto r = tickets[i].Wait(Context::Background(clock));
      results[i] = r.ok() ? *r : r.error().Text();
    });
  }
  go.Notify();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(loads.load(), 1);
  // The load ran with the leader's values.
  EXPECT_EQ(results, std::vector<std::string>(tickets.size(), "page of span-1"));
  // Nothing is kept after the flight: the next call loads again.
  go.Notify();
  EXPECT_EQ(*flights.Do(ctx, "k", load), "page of span-1");
  EXPECT_EQ(loads.load(), 2);
}

TEST(SharedFlightTest, JoinerLeavesOnItsOwnContextWhileTheLoadGoesOn) {
  auto clock = FakeClock::Create();
  GatedLoad load;
  SharedFlight<std::string, std::string> flights(seconds(8));
  Context root = Context::Background(clock);
  auto [shortCtx, cancel] = WithTimeout(root, seconds(1));

  auto leader = flights.Join(root, "k", load.fn("page"));
  auto joiner = flights.Join(shortCtx, "k", load.fn("unused"));
  std::thread impatient(
      [&, c = shortCtx] { EXPECT_TRUE(Is(joiner.Wait(c).error(), ErrorKind::kDeadlineExceeded)); });
  clock->Advance(seconds(1));
  impatient.join();
  EXPECT_EQ(flights.Flights(), 1U);  // still loading for the leader
  load.go.Notify();
  auto r = leader.Wait(root);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "page");
  EXPECT_EQ(load.waitEnded(), "ok");
  EXPECT_EQ(load.started.load(), 1);
}

TEST(SharedFlightTest, LastWaiterLeavingCancelsTheLoad) {
  auto clock = FakeClock::Create();
  GatedLoad load;
  SharedFlight<std::string, std::string> flights(seconds(8));
  auto [ctx, cancel] = WithCancel(Context::Background(clock));
  auto only = flights.Join(ctx, "k", load.fn("page"));
  cancel();
  EXPECT_EQ(only.Wait(ctx).error(), Canceled());
  EXPECT_EQ(load.waitEnded(), Canceled().Text());
  EXPECT_EQ(flights.Flights(), 0U);

  // The key is free: a new call starts a new load.
  auto again = flights.Join(Context::Background(clock), "k", load.fn("fresh"));
  EXPECT_TRUE(again.leader());
  load.go.Notify();
  EXPECT_EQ(*again.Wait(Context::Background(clock)), "fresh");
  EXPECT_EQ(load.started.load(), 2);
}

TEST(SharedFlightTest, LoadEndsAtItsOwnTimeLimit) {
  auto clock = FakeClock::Create();
  GatedLoad load;
  SharedFlight<std::string, std::string> flights(seconds(8));
  Context root = Context::Background(clock);
  auto a = flights.Join(root, "k", load.fn("page"));
  auto b = flights.Join(root, "k", load.fn("page"));
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(seconds(8));
  EXPECT_TRUE(Is(a.Wait(root).error(), ErrorKind::kDeadlineExceeded));
  EXPECT_TRUE(Is(b.Wait(root).error(), ErrorKind::kDeadlineExceeded));
}

TEST(SharedFlightTest, ResetForgetsFlightsAndCancelsTheirLoads) {
  auto clock = FakeClock::Create();
  GatedLoad oldLoad;
  GatedLoad newLoad;
  SharedFlight<std::string, std::string> flights(seconds(8));
  Context root = Context::Background(clock);
  auto waiting = flights.Join(root, "k", oldLoad.fn("old"));
  flights.Reset();
  // The waiter gets what its cancelled load returns.
  EXPECT_EQ(waiting.Wait(root).error(), Canceled());
  EXPECT_EQ(oldLoad.waitEnded(), Canceled().Text());

  auto fresh = flights.Join(root, "k", newLoad.fn("new"));
  EXPECT_TRUE(fresh.leader());
  newLoad.go.Notify();
  EXPECT_EQ(*fresh.Wait(root), "new");
}

TEST(SharedFlightTest, EndedCallerNeitherStartsNorJoins) {
  SharedFlight<int, int> flights(Duration::zero());
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  int loads = 0;
  auto r = flights.Do(ctx, 1, [&](const Context&) -> Result<int> { return ++loads; });
  EXPECT_EQ(r.error(), Canceled());
  EXPECT_EQ(loads, 0);
}

}  // namespace
}  // namespace mq
