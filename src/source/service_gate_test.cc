/*
 * Drives gates against a fake clock, so back-off lengths are checked by moving time by hand
 * instead of sleeping. The gate tests report failures together with a version, then look at the
 * returned error, the gate's refusal and its failure count. When a version is read matters: one
 * saved before another failure can no longer clear the gate, and one saved before a reset counts
 * for nothing.
 */
#include "source/service_gate.h"

#include <gtest/gtest.h>

#include <thread>

#include "apperrors/apperrors.h"

namespace mq::source {
namespace {

namespace ae = apperrors;
using std::chrono::seconds;

std::string codeOf(const Error& e) { return ae::CodeOf(e); }

class GateTest : public ::testing::Test {
 protected:
  // The clock must stay declared before the context, as members are initialized in declaration
  // order and the context is built from it.
  std::shared_ptr<FakeClock> clock_ = FakeClock::Create();
  Context ctx_ = Context::Background(clock_);
  ServiceGate gate_;
  WallTime now() const { return clock_->Now(); }
};

TEST_F(GateTest, BackOffFollowsTheTableAndCapsAtSixtySeconds) {
  struct Row {
    Duration lo, hi;
  };
  // The upper bounds are the table's delay plus a fifth: 5 + 1, 15 + 3 and 45 + 9. At 60 s the cap
  // leaves no room for a random share, and the repeated rows show that further failures stay on
  // that step.
  const Row rows[] = {{seconds(5), seconds(6)},   {seconds(15), seconds(18)},
                      {seconds(45), seconds(54)}, {seconds(60), seconds(60)},
                      {seconds(60), seconds(60)}, {seconds(60), seconds(60)}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Each failure comes after the previous back-off ended, so only the table decides.
    clock_->Advance(seconds(61));
    Error e = gate_.FailedFor(gate_.Version(), ae::HTTP("data", 503), "", now());
    ASSERT_EQ(codeOf(e), "ServiceBusy");
    auto at = ae::RetryAt(e);
    ASSERT_TRUE(at.has_value());
    EXPECT_GE(*at - now(), rows[i].lo) << "failure " << i + 1;
    EXPECT_LE(*at - now(), rows[i].hi) << "failure " << i + 1;
    EXPECT_EQ(ae::RetryAt(gate_.Blocked(now())), at);
    EXPECT_EQ(ae::Status(gate_.Blocked(now())), 503);
  }
  EXPECT_EQ(gate_.Failures(), 4);
}

TEST(RetryAfterTest, SecondsAndDates) {
  const WallTime now{seconds(1767225600)};  // Thu, 01 Jan 2026 00:00:00 GMT
  struct Case {
    const char* value;
    std::optional<Duration> ahead;
  };
  // The two forms differ at the boundary: "0" seconds yields now itself, while a date equal to now
  // yields nothing. The date five hours ahead is cut to 3600 s just like the oversized numbers.
  const Case cases[] = {
      {"120", seconds(120)},
      {"+5", seconds(5)},
      {"0", seconds(0)},
      {"3600", seconds(3600)},
      {"7200", seconds(3600)},                     // more than an hour ahead counts as an hour
      {"9223372037", seconds(3600)},               // would overflow as nanoseconds
      {"99999999999999999999999", seconds(3600)},  // beyond int64
      {"Thu, 01 Jan 2026 00:30:00 GMT", seconds(1800)},
      {"Thursday, 01-Jan-26 00:10:00 GMT", seconds(600)},
      {"Thu Jan  1 00:20:00 2026", seconds(1200)},
      {"Thu, 01 Jan 2026 05:00:00 GMT", seconds(3600)},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+-3", std::nullopt},
      {" 5", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 31 Dec 2025 23:00:00 GMT", std::nullopt},  // in the past
      {"Thu, 01 Jan 2026 00:00:00 GMT", std::nullopt},  // not after now
  };
  for (const Case& c : cases) {
    auto at = retryAfterTime(c.value, now);
    if (!c.ahead) {
      EXPECT_FALSE(at.has_value()) << c.value;
    } else {
      ASSERT_TRUE(at.has_value()) << c.value;
      EXPECT_EQ(*at - now, *c.ahead) << c.value;
    }
  }
}

TEST_F(GateTest, RetryAfterPushesTheEndLaterButNeverEarlier) {
  Error e = gate_.FailedFor(gate_.Version(), ae::HTTP("data", 429), "120", now());
  EXPECT_EQ(codeOf(e), "RateLimited");
  EXPECT_EQ(*ae::RetryAt(e), now() + seconds(120));
  // A later failure with a shorter delay keeps the end it was given.
  clock_->Advance(seconds(10));
  // This failure alone would end at most 18 s from now, well before the 110 s still left of the
  // first answer's 120 s. The older end stands, while the stored error becomes the newer one.
  e = gate_.FailedFor(gate_.Version(), ae::HTTP("data", 503), "", now());
  EXPECT_EQ(*ae::RetryAt(e), now() + seconds(110));
  EXPECT_EQ(codeOf(gate_.Blocked(now())), "ServiceBusy");

  ServiceGate other;
  Error past = other.FailedFor(other.Version(), ae::HTTP("data", 429),
                               "Wed, 31 Dec 2025 23:00:00 GMT", now());
  EXPECT_LE(*ae::RetryAt(past) - now(), seconds(6));
  EXPECT_GE(*ae::RetryAt(past) - now(), seconds(5));
}

TEST_F(GateTest, NonTransientFailuresLeaveTheGateAlone) {
  const Error denied = ae::HTTP("data", 403);
  const Error network = ae::New(ae::kNetworkUnavailable);
  const Error timeout = ae::HTTP("data", 504);
  for (const Error& e : {denied, network, timeout}) {
    // A Retry-After of 600 must not start a back-off by itself: the error comes back equal to the
    // one passed in.
    EXPECT_EQ(gate_.FailedFor(gate_.Version(), e, "600", now()), e);
  }
  EXPECT_FALSE(gate_.Blocked(now()));
  EXPECT_EQ(gate_.Failures(), 0);
  // A token the client will not issue backs off like a 401.
  EXPECT_TRUE(ae::RetryAt(gate_.FailedFor(gate_.Version(), ae::New(ae::kNotLoggedIn), "", now())));
}

TEST_F(GateTest, CooledGateLetsRequestsThroughAndEscalates) {
  gate_.FailedFor(gate_.Version(), ae::HTTP("data", 503), "", now());
  EXPECT_EQ(codeOf(gate_.Acquire(ctx_).error()), "ServiceBusy");
  // Seven seconds outlast the longest first back-off of 6 s. The failure count survives that end,
  // which is why the next failure gets the 15 s step and not 5 s again.
  clock_->Advance(seconds(7));
  ASSERT_TRUE(gate_.Acquire(ctx_).ok());
  gate_.Release();
  Error e = gate_.FailedFor(gate_.Version(), ae::HTTP("data", 503), "", now());
  EXPECT_GE(*ae::RetryAt(e) - now(), seconds(15));
}

TEST_F(GateTest, SuccessClearsOnlyWhenNothingFailedSince) {
  gate_.FailedFor(gate_.Version(), ae::HTTP("data", 503), "", now());
  clock_->Advance(seconds(7));
  const ServiceVersion a = gate_.Version();
  // B fails after version a was read, so a success reported with a is too old to lift the back-off
  // and both failures stay counted.
  gate_.FailedFor(gate_.Version(), ae::HTTP("data", 429), "", now());  // request B
  gate_.ClearFor(a);
  EXPECT_EQ(gate_.Failures(), 2);
  EXPECT_TRUE(gate_.Blocked(now()));

  clock_->Advance(seconds(60));
  gate_.ClearFor(gate_.Version());
  EXPECT_EQ(gate_.Failures(), 0);
  EXPECT_FALSE(gate_.Blocked(now()));
}

TEST_F(GateTest, ResetMakesOlderRequestsStale) {
  const ServiceVersion before = gate_.Version();
  gate_.FailedFor(before, ae::HTTP("data", 503), "", now());
  gate_.Reset();
  EXPECT_FALSE(gate_.Blocked(now()));
  EXPECT_EQ(codeOf(gate_.FailedFor(before, ae::HTTP("data", 503), "", now())), "StaleData");
  EXPECT_FALSE(gate_.Blocked(now()));
  // A success of the old generation cannot clear a new back-off.
  gate_.FailedFor(gate_.Version(), ae::HTTP("data", 503), "", now());
  gate_.ClearFor(before);
  EXPECT_TRUE(gate_.Blocked(now()));
}

TEST_F(GateTest, FourSlotsAndAWaiterThatGivesUp) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(gate_.Acquire(ctx_).ok());
  EXPECT_EQ(gate_.InUse(), 4);
  CancelableContext waiter = WithCancel(ctx_);
  Status got;
  // Whether the waiter parks before the cancel or sees it at once, it fails the same way.
  std::thread t([&] { got = gate_.Acquire(waiter.ctx); });
  waiter.cancel();
  t.join();
  EXPECT_EQ(codeOf(got.error()), "RequestCanceled");
  EXPECT_EQ(gate_.InUse(), 4);

  // A waiter that gets a slot after a back-off began gives it back with the back-off error.
  // (Or one that comes after the back-off began is refused before it waits.)
  std::thread t2([&] { got = gate_.Acquire(ctx_); });
  std::this_thread::yield();
  // The failure must be recorded before the slot is released; in the other order the waiter could
  // take the slot while no back-off runs, and succeed.
  gate_.FailedFor(gate_.Version(), ae::HTTP("data", 429), "", now());
  gate_.Release();
  t2.join();
  EXPECT_EQ(codeOf(got.error()), "RateLimited");
  EXPECT_EQ(gate_.InUse(), 3);
  for (int i = 0; i < 3; ++i) gate_.Release();

  // The clock has not moved, so the back-off above still runs although all slots are free. The
  // ended context is reported ahead of it.
  CancelableContext ended = WithCancel(ctx_);
  ended.cancel();
  EXPECT_EQ(codeOf(gate_.Acquire(ended.ctx).error()), "RequestCanceled");
  EXPECT_EQ(gate_.InUse(), 0);
}

TEST(HistoryServiceStateTest, Conversions) {
  EXPECT_FALSE(historyServiceState(Error()).has_value());
  // A plain error still produces a state, under a general code and without a retry time.
  auto plain = historyServiceState(NewError("boom"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->code, "DataUnavailable");
  EXPECT_FALSE(plain->retryAt);
  const WallTime at{seconds(1767225700)};
  auto limited = historyServiceState(ae::WithRetryAt(ae::HTTP("data", 429), at));
  EXPECT_EQ(limited->code, "RateLimited");
  EXPECT_EQ(limited->retryAt, at);
}

}  // namespace
}  // namespace mq::source
