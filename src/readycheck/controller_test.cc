/*
 * Drives the controller with a fake clock, so that probes, countdowns and retries happen at exact
 * instants. A typical test configures, observes a phase, starts the runner, waits until a timer is
 * parked at the expected distance and then advances the clock; the parked timer shows that the
 * previous probe has finished. One group of tests runs the real source against a simulated client,
 * another uses a scripted one whose answers the test sets directly.
 */
#include "readycheck/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "base/task_group.h"
#include "lcu/discovery.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"

namespace mq::readycheck {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Hides the event stream of a source, so that probes follow the timer alone and the fake
// clock can be driven to the exact instants the controller promises.
class TimerOnly : public source::ReadyCheckSource {
 public:
  // As the class implements ReadyCheckSource alone, the controller's dynamic_cast to the event
  // interface yields null and no watcher starts.
  explicit TimerOnly(std::shared_ptr<source::TencentLCU> s) : s_(std::move(s)) {}
  Status AcceptReadyCheck(const Context& ctx) override { return s_->AcceptReadyCheck(ctx); }
  Result<std::string> Phase(const Context& ctx) override { return s_->Phase(ctx); }
  Result<core::ReadyCheck> ReadyCheck(const Context& ctx) override { return s_->ReadyCheck(ctx); }

 private:
  std::shared_ptr<source::TencentLCU> s_;
};

// A scripted client for the answers the simulation does not give.
class FakeReady : public source::ReadyCheckSource {
 public:
  Status AcceptReadyCheck(const Context&) override {
    std::lock_guard lk(mu);
    ++accepts;
    // Applied even when the call reports failure, which models a request that took effect although
    // its reply was an error.
    if (onAccept) ready = *onAccept;
    return acceptFails ? Status(NewError("accept refused")) : Status();
  }
  Result<std::string> Phase(const Context&) override {
    std::lock_guard lk(mu);
    return phase;
  }
  Result<core::ReadyCheck> ReadyCheck(const Context&) override {
    std::lock_guard lk(mu);
    if (readFails) return NewError("read failed");
    return ready;
  }
  int Accepts() {
    std::lock_guard lk(mu);
    return accepts;
  }
  void Set(core::ReadyCheck r) {
    std::lock_guard lk(mu);
    ready = std::move(r);
  }

  std::mutex mu;
  std::string phase = "ReadyCheck";
  core::ReadyCheck ready{"InProgress", "None"};
  std::optional<core::ReadyCheck> onAccept;
  bool acceptFails = false;
  bool readFails = false;
  int accepts = 0;
};

class ReadyCheckTest : public ::testing::Test {
 protected:
  // Ends the runner while the controller and the fixture it captured by `this` still exist.
  void TearDown() override { runner_.Shutdown(); }

  void startRunner() {
    runner_.Go([this](const Context& ctx) { controller_.Run(ctx); });
  }
  // Waits until the runner has parked its next probe `d` from now.
  void parkAt(Duration d) {
    // Also a synchronisation point: the runner works on another task, and its statuses are settled
    // once its next timer is in place.
    ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + d))
        << "no probe parked " << std::chrono::duration_cast<milliseconds>(d).count() << " ms ahead";
  }
  // Lets the parked probe `d` from now run, then waits for the probe after it at `next`.
  void tick(Duration d, Duration next) {
    // For example tick(250 ms, 500 ms) waits for the timer 250 ms ahead, fires it and returns when
    // the following one is 500 ms ahead of the new time.
    parkAt(d);
    clock_->Advance(d);
    parkAt(next);
  }
  std::string status() { return controller_.Snapshot().Status; }

  std::shared_ptr<FakeClock> clock_ = FakeClock::Create();
  Controller controller_{clock_};
  TaskGroup runner_{Context::Background(clock_)};
};

TEST_F(ReadyCheckTest, ConfigurationAndIdleStatuses) {
  EXPECT_EQ(controller_.Snapshot(), State{});
  // 2 lies inside the range but is not an offered delay; the rejected call publishes nothing.
  Status bad = controller_.Configure(true, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), kErrInvalidDelay);
  EXPECT_EQ(controller_.Snapshot().Revision, 0u);

  ASSERT_TRUE(controller_.Configure(true, 3).ok());
  EXPECT_EQ(status(), kStatusWaiting);  // no connection observed
  const uint64_t rev = controller_.Snapshot().Revision;
  ASSERT_TRUE(controller_.Configure(true, 3).ok());  // same values: nothing published
  EXPECT_EQ(controller_.Snapshot().Revision, rev);

  controller_.Observe(nullptr, 1, "Lobby");
  EXPECT_EQ(status(), kStatusUnsupported);
  // The phase changes along with the client. With the same version and phase the controller would
  // have kept the null client.
  controller_.Observe(std::make_shared<FakeReady>(), 1, "Matchmaking");
  EXPECT_EQ(status(), kStatusArmed);
  auto changed = controller_.Changes().Get();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->value, controller_.Snapshot());
  // Revision 3 comes from one effective Configure and two observations; the rejected and the
  // repeated Configure add none. The zero due instant is still written out.
  EXPECT_EQ(ToJson(changed->value).dump(),
            R"({"revision":3,"enabled":true,"delaySeconds":3,"status":"armed",)"
            R"("dueAt":"0001-01-01T00:00:00Z"})");

  auto [state, err] = controller_.Skip();
  EXPECT_EQ(err.Text(), kErrNothingToSkip);
  EXPECT_EQ(state.Status, kStatusArmed);
}

TEST_F(ReadyCheckTest, AnOlderReadingOfTheSameConnectionIsIgnored) {
  ASSERT_TRUE(controller_.Configure(true, 1).ok());
  auto client = std::make_shared<FakeReady>();
  const MonoTime t = clock_->Monotonic();
  // This reading is dated 2 s ahead, so the "Lobby" reading at 1 s is older, though it arrives
  // later.
  controller_.ObserveAt(client, 1, "Matchmaking", t + seconds(2));
  const uint64_t rev = controller_.Snapshot().Revision;
  controller_.ObserveAt(client, 1, "Lobby", t + seconds(1));
  EXPECT_EQ(controller_.Snapshot().Revision, rev);
  // A new connection counts whatever its reading time.
  controller_.ObserveAt(client, 2, "Lobby", t);
  EXPECT_GT(controller_.Snapshot().Revision, rev);
}

// The real source against the simulated client.
class SimReadyCheckTest : public ReadyCheckTest {
 protected:
  void SetUp() override {
    world_ = std::make_shared<testing::SimWorld>(3);
    sim_ = testing::SimClient::Start(
        {.world = world_, .clock = clock_, .actionDelay = milliseconds(100)});
    lcu::DiscoveryOptions options;
    options.trustAnchorPem = testing::SharedPki().root.RootPem();
    auto client = lcu::DiscoverFromPaths({sim_->lockfilePath().string()}, options);
    ASSERT_TRUE(client.ok()) << client.error().Text();
    source_ = std::make_shared<source::TencentLCU>(std::move(*client));
    client_ = std::make_shared<TimerOnly>(source_);
  }
  // Replaces the base TearDown, so it repeats the shutdown, and does it first: no probe is then
  // left to call a simulation that has exited.
  void TearDown() override {
    runner_.Shutdown();
    sim_->Exit();
  }
  int accepts() {
    int n = 0;
    for (const auto& r : sim_->server().Requests()) {
      if (r.method == "POST" && r.path == "/lol-matchmaking/v1/ready-check/accept") ++n;
    }
    return n;
  }
  // The engine's part: the phase it learnt.
  void observe() { controller_.Observe(client_, 1, sim_->Phase()); }
  // Into a ready check with the countdown running.
  void openReadyCheck() {
    sim_->StepTo("Matchmaking");
    observe();
    // A session arms its first probe with a zero delay; advancing by zero fires it without moving
    // time.
    parkAt(Duration::zero());
    clock_->Advance(Duration::zero());
    parkAt(seconds(1));  // probing "Matchmaking" every second
    EXPECT_EQ(status(), kStatusArmed);
    sim_->Step();
    ASSERT_EQ(sim_->Phase(), "ReadyCheck");
    observe();  // a new phase: a fresh session probes at once
    parkAt(Duration::zero());
    clock_->Advance(Duration::zero());
    // The 250 ms timer is the countdown tick, which shows that the probe found a pending check.
    parkAt(milliseconds(250));
    ASSERT_EQ(status(), kStatusCountdown);
  }

  std::shared_ptr<testing::SimWorld> world_;
  std::unique_ptr<testing::SimClient> sim_;
  std::shared_ptr<source::TencentLCU> source_;
  std::shared_ptr<source::ReadyCheckSource> client_;
};

TEST_F(SimReadyCheckTest, AcceptsAfterTheDelayAndNotBefore) {
  ASSERT_TRUE(controller_.Configure(true, 3).ok());
  startRunner();
  const WallTime opened = clock_->Now();
  openReadyCheck();
  // Opening the check advanced the clock by zero only, so the countdown began at `opened`.
  EXPECT_EQ(controller_.Snapshot().DueAt, opened + seconds(3));
  // Eleven ticks of 250 ms reach 2.75 s, the last one before the 3 s due time; the twelfth below
  // lands on it exactly.
  for (int i = 0; i < 11; ++i) tick(milliseconds(250), milliseconds(250));
  EXPECT_EQ(status(), kStatusCountdown);
  EXPECT_EQ(accepts(), 0);
  tick(milliseconds(250), milliseconds(500));  // due: one accept, then a confirmation read
  EXPECT_EQ(accepts(), 1);
  // The simulation applies an action after 100 ms, so the read straight after the request still
  // shows a pending check.
  EXPECT_EQ(status(), kStatusAccepting);
  tick(milliseconds(500), seconds(1));  // the client took it
  EXPECT_EQ(status(), kStatusAccepted);
  EXPECT_EQ(sim_->Phase(), "ReadyCheck");
  for (int i = 0; i < 3; ++i) tick(seconds(1), seconds(1));
  EXPECT_EQ(accepts(), 1);
  EXPECT_EQ(status(), kStatusAccepted);
}

TEST_F(SimReadyCheckTest, ASkippedReadyCheckIsLeftAloneUntilThePhaseChanges) {
  ASSERT_TRUE(controller_.Configure(true, 5).ok());
  startRunner();
  openReadyCheck();
  auto [state, err] = controller_.Skip();
  EXPECT_TRUE(err.IsNull());
  EXPECT_EQ(state.Status, kStatusSkipped);
  // Twice the 5 s delay passes, so a countdown that had survived the skip would have sent its
  // accept.
  clock_->Advance(seconds(10));
  EXPECT_EQ(accepts(), 0);
  EXPECT_EQ(status(), kStatusSkipped);
  sim_->Step();  // champ select: the lane opens again for the next ready check
  observe();
  EXPECT_EQ(status(), kStatusArmed);
}

TEST_F(SimReadyCheckTest, SwitchingOffMidCountdownSkipsThisReadyCheck) {
  ASSERT_TRUE(controller_.Configure(true, 3).ok());
  startRunner();
  openReadyCheck();
  ASSERT_TRUE(controller_.Configure(false, 3).ok());
  EXPECT_EQ(status(), kStatusOff);
  // Switching back on does not reset the lane; a new phase or connection does.
  ASSERT_TRUE(controller_.Configure(true, 3).ok());
  EXPECT_EQ(status(), kStatusSkipped);
  clock_->Advance(seconds(5));
  EXPECT_EQ(accepts(), 0);
  EXPECT_EQ(status(), kStatusSkipped);
}

TEST_F(SimReadyCheckTest, DelayZeroAcceptsOnTheFirstProbeAndRunnerEndPublishesOff) {
  ASSERT_TRUE(controller_.Configure(true, 0).ok());
  startRunner();
  sim_->StepTo("ReadyCheck");
  observe();
  parkAt(Duration::zero());
  clock_->Advance(Duration::zero());
  // With a delay of 0 the first pending reading is already due, so countdown and request fall in
  // one probe and the next timer is the 500 ms pause after an attempt.
  parkAt(milliseconds(500));
  EXPECT_EQ(accepts(), 1);
  runner_.Shutdown();
  EXPECT_EQ(status(), kStatusOff);
  EXPECT_TRUE(controller_.Snapshot().Enabled);
}

// Answers the simulation does not give, from a scripted client.
class FakeReadyCheckTest : public ReadyCheckTest {
 protected:
  void open(int delay) {
    ASSERT_TRUE(controller_.Configure(true, delay).ok());
    // Observed before the runner starts, so its first pass already finds a phase that calls for a
    // session.
    controller_.Observe(fake_, 1, "ReadyCheck");
    startRunner();
    parkAt(Duration::zero());
    clock_->Advance(Duration::zero());
  }
  std::shared_ptr<FakeReady> fake_ = std::make_shared<FakeReady>();
};

TEST_F(FakeReadyCheckTest, ADeclinedReadyCheckIsManualAndNotAccepted) {
  open(1);
  parkAt(milliseconds(250));
  fake_->Set({"InProgress", "Declined"});
  tick(milliseconds(250), seconds(1));
  EXPECT_EQ(status(), kStatusManual);
  clock_->Advance(seconds(1));
  parkAt(seconds(1));
  EXPECT_EQ(fake_->Accepts(), 0);
}

TEST_F(FakeReadyCheckTest, ThreeUnconfirmedAttemptsFailAndNoFourthIsSent) {
  open(0);
  parkAt(milliseconds(500));
  EXPECT_EQ(fake_->Accepts(), 1);
  // Each tick runs one further probe, and the scripted answer stays pending: attempts 2 and 3
  // follow, and the third turns the status to "failed".
  tick(milliseconds(500), milliseconds(500));
  tick(milliseconds(500), milliseconds(500));
  EXPECT_EQ(fake_->Accepts(), 3);
  EXPECT_EQ(status(), kStatusFailed);
  tick(milliseconds(500), seconds(1));
  tick(seconds(1), seconds(1));
  EXPECT_EQ(fake_->Accepts(), 3);
}

TEST_F(FakeReadyCheckTest, AFailedAcceptConfirmedByTheReadIsAccepted) {
  fake_->acceptFails = true;
  fake_->onAccept = core::ReadyCheck{"InProgress", "Accepted"};
  open(0);
  parkAt(milliseconds(500));
  EXPECT_EQ(status(), kStatusAccepted);
  EXPECT_EQ(fake_->Accepts(), 1);
}

TEST_F(FakeReadyCheckTest, ANewReadyCheckAfterAnAnsweredOneGetsAFreshCountdown) {
  fake_->onAccept = core::ReadyCheck{"InProgress", "Accepted"};
  open(0);
  parkAt(milliseconds(500));
  EXPECT_EQ(status(), kStatusAccepted);
  // Someone else declined: the client opens a new ready check in the same phase.
  fake_->Set({"InProgress", "None"});
  // Without this the second accept would be answered at once and the final status would be
  // "accepted".
  fake_->onAccept.reset();
  const MonoTime probe = clock_->Monotonic() + milliseconds(500);
  clock_->Advance(milliseconds(500));
  // The session saw the new check and reset the lane; the fresh session's first probe may
  // already have run inside that Advance, or waits for the next one.
  ASSERT_TRUE(clock_->WaitForTimer(
      [&](MonoTime due) { return due == probe || due == probe + milliseconds(500); }));
  // A probe still parked at `probe` is fired by a zero advance; if it has already run, nothing is
  // left to fire. Either way the next timer is then 500 ms ahead.
  if (clock_->WaitForTimerAt(probe, 1, milliseconds(0))) clock_->Advance(Duration::zero());
  parkAt(milliseconds(500));
  EXPECT_EQ(fake_->Accepts(), 2);
  EXPECT_EQ(status(), kStatusAccepting);
}

}  // namespace
}  // namespace mq::readycheck
