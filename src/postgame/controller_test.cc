#include "postgame/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "apperrors/apperrors.h"
#include "base/task_group.h"
#include "lcu/discovery.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"

namespace mq::postgame {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kGame = 7001;
constexpr int kQueue = 420;
constexpr char kSelf[] = "puuid-self";

// Timings as shipped, except the request deadline, which is set apart from the one-second
// probe so that a test can tell a parked probe from a request in flight on the fake clock.
Timings testTimings() {
  Timings t;
  t.request = milliseconds(900);
  return t;
}

// A scripted client with every post-game ability; actions change its state as a client
// would, and every action is recorded.
class FakeClient : public source::PostGameSource,
                   public source::HonorSource,
                   public source::HonorCompletionSource,
                   public source::PostGameSequenceSource {
 public:
  Result<std::string> AccountIdentity(const Context&) override {
    std::lock_guard lk(mu);
    if (onAccountRead) onAccountRead(*this);
    return account;
  }
  Result<core::LobbyControl> LobbyControl(const Context&) override {
    std::lock_guard lk(mu);
    return lobby;
  }
  Result<std::string> Phase(const Context&) override {
    std::lock_guard lk(mu);
    return phase;
  }
  Status PlayAgain(const Context&) override {
    std::lock_guard lk(mu);
    actions.push_back("play-again");
    if (playAgainWorks) phase = "Lobby";
    return {};
  }
  Status StartSearch(const Context&) override {
    std::lock_guard lk(mu);
    actions.push_back("search");
    if (searchWorks) phase = "Matchmaking";
    return {};
  }
  Status CompleteHonorBallot(const Context&) override {
    std::lock_guard lk(mu);
    actions.push_back("honor");
    ballot = source::HonorBallotState{};
    completed = kGame;
    sequence = "missions-celebration";  // the client moves on to the missions screen
    return {};
  }
  Result<source::HonorBallotState> HonorBallot(const Context&) override {
    std::lock_guard lk(mu);
    return ballot;
  }
  Result<int64_t> HonorVoteCompletion(const Context&) override {
    std::lock_guard lk(mu);
    return completed;
  }
  Status ContinuePostGameProgress(const Context&) override {
    std::lock_guard lk(mu);
    actions.push_back("continue");
    sequence = "";
    return {};
  }
  Result<std::string> PostGameSequence(const Context&) override {
    std::lock_guard lk(mu);
    ++sequenceReads;
    if (sequenceStatus) return apperrors::HTTP(apperrors::kServiceClient, sequenceStatus);
    return sequence;
  }

  std::vector<std::string> Actions() {
    std::lock_guard lk(mu);
    return actions;
  }
  template <class F>
  void Edit(F&& f) {
    std::lock_guard lk(mu);
    f(*this);
  }

  std::mutex mu;
  std::string account = kSelf;
  std::string phase = "PreEndOfGame";
  Result<core::LobbyControl> lobby = core::LobbyControl{kQueue, "party", "members", true, true};
  source::HonorBallotState ballot{kGame, false};
  int64_t completed = 0;
  std::string sequence;
  int sequenceStatus = 0;
  int sequenceReads = 0;
  bool playAgainWorks = true;
  bool searchWorks = true;
  std::vector<std::string> actions;
  // Runs (under mu) on every account read, the check made right before each action.
  std::function<void(FakeClient&)> onAccountRead;
};

// Waits (in real time, up to 10 s) until the controller publishes `want`.
bool waitStatus(Controller& c, std::string_view want) {
  Context ctx = WithTimeout(Context::Background(), seconds(10)).ctx;
  for (;;) {
    auto e = c.Changes().Get();
    if (e && e->value.Status == want) return true;
    if (!c.Changes().WaitNewer(ctx, e ? e->revision : 0).ok()) return false;
  }
}

class PostGameTest : public ::testing::Test {
 protected:
  void TearDown() override { runner_.Shutdown(); }

  void startRunner() {
    runner_.Go([this](const Context& ctx) { controller_.Run(ctx); });
  }
  void parkAt(Duration d) {
    ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + d))
        << "nothing parked " << std::chrono::duration_cast<milliseconds>(d).count() << " ms ahead";
  }
  // Lets the probe parked one second ahead run, and waits until the next one parks.
  void probe() {
    parkAt(seconds(1));
    clock_->Advance(seconds(1));
    parkAt(seconds(1));
  }
  void probes(int n) {
    for (int i = 0; i < n; ++i) probe();
  }
  std::string status() { return controller_.Snapshot().Status; }

  Observation seen(std::string phase, int64_t review = 0) {
    return Observation{1, kSelf, std::move(phase), kGame, kQueue, review, review ? "ready" : ""};
  }
  // The game was seen in progress, then ended and was reviewed: the job starts.
  void startJob(std::shared_ptr<source::PostGameSource> client, const std::string& phase) {
    controller_.Observe(client, seen("InProgress"));
    controller_.Observe(client, seen(phase));
    EXPECT_EQ(status(), kStatusArmed);  // no review yet: no job
    controller_.Observe(client, seen(phase, kGame));
    EXPECT_EQ(status(), kStatusWaitingResult);
    startRunner();
  }

  std::shared_ptr<FakeClock> clock_ = FakeClock::Create();
  Controller controller_{clock_, testTimings()};
  TaskGroup runner_{Context::Background(clock_)};
  std::shared_ptr<FakeClient> fake_ = std::make_shared<FakeClient>();
};

TEST_F(PostGameTest, ConfigurationCancelAndJSON) {
  EXPECT_EQ(controller_.Snapshot(), State{});
  Status bad = controller_.Configure(true, true, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), kErrInvalidDelay);
  ASSERT_TRUE(controller_.Configure(true, false, 10, true).ok());
  EXPECT_EQ(status(), kStatusArmed);
  const uint64_t rev = controller_.Snapshot().Revision;
  ASSERT_TRUE(controller_.Configure(true, false, 10).ok());  // same values, skip kept
  EXPECT_EQ(controller_.Snapshot().Revision, rev);
  EXPECT_TRUE(controller_.Snapshot().SkipHonor);
  auto [state, err] = controller_.Cancel();
  EXPECT_EQ(err.Text(), kErrNothingToCancel);
  EXPECT_EQ(ToJson(state).dump(),
            R"({"skipHonor":true,"revision":)" + std::to_string(rev) +
                R"(,"returnEnabled":true,"queueEnabled":false,"delaySeconds":10,)"
                R"("status":"armed","dueAt":"0001-01-01T00:00:00Z"})");
}

TEST_F(PostGameTest, AllSwitchesOffNeverStartAJob) {
  controller_.Observe(fake_, seen("InProgress"));
  controller_.Observe(fake_, seen("EndOfGame", kGame));
  EXPECT_EQ(status(), kStatusOff);
  EXPECT_FALSE(controller_.Cancel().second.IsNull());
}

TEST_F(PostGameTest, AWholeRunSkipsHonorContinuesMissionsReturnsAndQueues) {
  ASSERT_TRUE(controller_.Configure(true, true, 5, true).ok());
  startJob(fake_, "PreEndOfGame");
  // First probe: a ballot for this game with nobody honoured.
  parkAt(seconds(1));
  EXPECT_EQ(status(), kStatusHonorCountdown);
  EXPECT_EQ(controller_.Snapshot().DueAt, clock_->Now() + seconds(3));
  probes(2);
  EXPECT_THAT(fake_->Actions(), IsEmpty());
  probe();  // due: the empty ballot goes out
  EXPECT_THAT(fake_->Actions(), ElementsAre("honor"));
  EXPECT_EQ(status(), kStatusSkippingHonor);
  probe();  // the vote completion names the game: honor done, the return counts down
  EXPECT_EQ(status(), kStatusReturnCountdown);
  probes(2);
  probe();  // due: the missions screen is continued first
  EXPECT_THAT(fake_->Actions(), ElementsAre("honor", "continue"));
  EXPECT_EQ(status(), kStatusContinuingPostgame);
  probe();  // confirmed: play again, then the lobby counts the queue delay down
  EXPECT_THAT(fake_->Actions(), ElementsAre("honor", "continue", "play-again"));
  EXPECT_EQ(status(), kStatusQueueCountdown);
  EXPECT_EQ(controller_.Snapshot().DueAt, clock_->Now() + seconds(5));
  probes(4);
  EXPECT_EQ(fake_->Actions().size(), 3u);
  clock_->Advance(seconds(1));  // due: matchmaking starts and is seen at once
  EXPECT_TRUE(waitStatus(controller_, kStatusQueued));
  EXPECT_THAT(fake_->Actions(), ElementsAre("honor", "continue", "play-again", "search"));
  clock_->Advance(seconds(60));
  EXPECT_EQ(fake_->Actions().size(), 4u);  // nothing after the job ended
  // The same game never gets a second job.
  controller_.Observe(fake_, seen("Lobby", kGame));
  EXPECT_EQ(status(), kStatusQueued);
}

// Each failure path ends the job with its status and sends no further action.
TEST_F(PostGameTest, LobbyFailuresEndTheJobWithTheirStatus) {
  struct Case {
    const char* name;
    std::function<void(FakeClient&)> setup;
    // Changes the client once the countdown runs.
    std::function<void(FakeClient&)> duringCountdown;
    int probesUntilEnd;
    std::string_view want;
    std::vector<std::string> actions;
  };
  const core::LobbyControl ready{kQueue, "party", "members", true, true};
  const std::vector<Case> cases = {
      {"not the leader",
       [&](FakeClient& f) {
         f.lobby = core::LobbyControl{kQueue, "party", "members", false, true};
       },
       nullptr,
       0,
       kStatusNotLeader,
       {}},
      {"a member joins during the countdown",
       nullptr,
       [&](FakeClient& f) {
         f.lobby = core::LobbyControl{kQueue, "party", "members+1", true, true};
       },
       1,
       kStatusChanged,
       {}},
      {"another queue",
       [&](FakeClient& f) {
         f.lobby = core::LobbyControl{450, "party", "m", true, true};
       },
       nullptr,
       0,
       kStatusChanged,
       {}},
      {"never ready",
       [&](FakeClient& f) {
         f.lobby = core::LobbyControl{kQueue, "party", "m", true, false};
       },
       nullptr,
       31,
       kStatusTimeout,
       {}},
      {"matchmaking does not start",
       [](FakeClient& f) { f.searchWorks = false; },
       nullptr,
       5 + 5,
       kStatusFailed,
       {"search"}},
      {"a lobby the parser refuses",
       [](FakeClient& f) { f.lobby = NewError("房间状态不完整或不支持自动排队"); },
       nullptr,
       0,
       kStatusFailed,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.Shutdown();
    clock_ = FakeClock::Create();
    Controller controller(clock_, testTimings());
    TaskGroup runner(Context::Background(clock_));
    auto fake = std::make_shared<FakeClient>();
    fake->phase = "Lobby";
    if (c.setup) fake->Edit(c.setup);
    ASSERT_TRUE(controller.Configure(false, true, 5, false).ok());
    controller.Observe(fake, seen("InProgress"));
    controller.Observe(fake, seen("Lobby", kGame));
    runner.Go([&](const Context& ctx) { controller.Run(ctx); });
    if (c.duringCountdown) {
      ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + seconds(1)));
      EXPECT_EQ(controller.Snapshot().Status, kStatusQueueCountdown);
      fake->Edit(c.duringCountdown);
    }
    for (int i = 0; i < c.probesUntilEnd; ++i) {
      ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + seconds(1)));
      clock_->Advance(seconds(1));
    }
    EXPECT_TRUE(waitStatus(controller, c.want)) << controller.Snapshot().Status;
    clock_->Advance(seconds(60));
    EXPECT_EQ(controller.Snapshot().Status, c.want);
    EXPECT_EQ(fake->Actions(), c.actions);
    runner.Shutdown();
  }
}

TEST_F(PostGameTest, TheJobsDeadlineIsATimeoutButShutdownIsNot) {
  ASSERT_TRUE(controller_.Configure(false, true, 5, false).ok());
  fake_->phase = "EndOfGame";
  startJob(fake_, "EndOfGame");
  parkAt(seconds(1));
  EXPECT_EQ(status(), kStatusWaitingReturn);  // return is off: the user goes back by hand
  probes(88);
  EXPECT_EQ(status(), kStatusWaitingReturn);
  clock_->Advance(seconds(2));
  EXPECT_TRUE(waitStatus(controller_, kStatusTimeout)) << status();

  // A second game's job, ended by shutdown: "off", never "timeout".
  controller_.Observe(fake_, Observation{1, kSelf, "InProgress", kGame + 1, kQueue, 0, ""});
  controller_.Observe(fake_,
                      Observation{1, kSelf, "EndOfGame", kGame + 1, kQueue, kGame + 1, "ready"});
  parkAt(seconds(1));
  runner_.Shutdown();
  EXPECT_EQ(status(), kStatusOff);
  EXPECT_THAT(fake_->Actions(), IsEmpty());
}

TEST_F(PostGameTest, ObservationsEndTheJob) {
  struct Case {
    const char* name;
    std::function<void(Controller&, const std::shared_ptr<FakeClient>&)> event;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"queued by hand", [](Controller& c, auto&) { c.Hint(1, "Matchmaking"); }, kStatusQueued},
      {"phase None", [](Controller& c, auto&) { c.Hint(1, "None"); }, kStatusCancelled},
      {"another connection",
       [](Controller& c, auto& f) {
         c.Observe(f, Observation{2, kSelf, "EndOfGame", 0, 0, 0, ""});
       },
       kStatusArmed},
      {"no account",
       [](Controller& c, auto& f) {
         c.Observe(f, Observation{1, "", "EndOfGame", 0, 0, 0, ""});
       },
       kStatusCancelled},
      {"a configuration change", [](Controller& c, auto&) { (void)c.Configure(true, false, 10); },
       kStatusArmed},
      {"the user's cancel", [](Controller& c, auto&) { (void)c.Cancel(); }, kStatusCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.Shutdown();
    clock_ = FakeClock::Create();
    Controller controller(clock_, testTimings());
    TaskGroup runner(Context::Background(clock_));
    auto fake = std::make_shared<FakeClient>();
    fake->phase = "EndOfGame";
    ASSERT_TRUE(controller.Configure(true, true, 5, false).ok());
    controller.Observe(fake, seen("InProgress"));
    controller.Observe(fake, seen("EndOfGame", kGame));
    runner.Go([&](const Context& ctx) { controller.Run(ctx); });
    ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + seconds(1)));
    EXPECT_EQ(controller.Snapshot().Status, kStatusReturnCountdown);
    c.event(controller, fake);
    EXPECT_TRUE(!controller.Cancel().second.IsNull());
    clock_->Advance(seconds(30));
    EXPECT_EQ(controller.Snapshot().Status, c.want);
    EXPECT_THAT(fake->Actions(), IsEmpty());
    runner.Shutdown();
  }
}

TEST_F(PostGameTest, HonorOnlyJobs) {
  struct Case {
    const char* name;
    std::function<void(FakeClient&)> setup;
    int probesUntilEnd;
    std::string_view want;
    std::vector<std::string> actions;
    int sequenceReads = -1;  // the reads of the post-game sequence the job made; -1: any
  };
  const std::vector<Case> cases = {
      {"a ballot to skip", nullptr, 4, kStatusHonorSkipped, {"honor"}},
      {"no ballot on the honor screen for 15 s",
       [](FakeClient& f) { f.ballot = {}; },
       15,
       kStatusHonorNotNeeded,
       {}},
      {"no ballot after the honor screen",
       [](FakeClient& f) {
         f.ballot = {};
         f.phase = "EndOfGame";
       },
       0,
       kStatusHonorNotNeeded,
       {}},
      {"a ballot for another game",
       [](FakeClient& f) {
         f.ballot = {99, false};
       },
       0,
       kStatusHonorMismatch,
       {}},
      // Each probe also asks whether the client moved on to the missions screen, until that
      // budget of twelve reads is spent too.
      {"the user votes until the read budget ends",
       [](FakeClient& f) {
         f.ballot = {kGame, true};
       },
       13,
       kStatusHonorUnavailable,
       {},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.Shutdown();
    clock_ = FakeClock::Create();
    Controller controller(clock_, testTimings());
    TaskGroup runner(Context::Background(clock_));
    auto fake = std::make_shared<FakeClient>();
    if (c.setup) fake->Edit(c.setup);
    ASSERT_TRUE(controller.Configure(false, false, 5, true).ok());
    controller.Observe(fake, seen("InProgress"));
    controller.Observe(fake, seen(fake->phase, kGame));
    runner.Go([&](const Context& ctx) { controller.Run(ctx); });
    for (int i = 0; i < c.probesUntilEnd; ++i) {
      ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + seconds(1))) << i;
      clock_->Advance(seconds(1));
    }
    EXPECT_TRUE(waitStatus(controller, c.want)) << controller.Snapshot().Status;
    EXPECT_EQ(fake->Actions(), c.actions);
    if (c.sequenceReads >= 0) {
      fake->Edit([&](FakeClient& f) { EXPECT_EQ(f.sequenceReads, c.sequenceReads); });
    }
    runner.Shutdown();
  }
}

// Right before each action the account and the lobby are checked again: a change seen there
// ends the job without the action.
TEST_F(PostGameTest, AChangeSeenRightBeforeAnActionSendsNothing) {
  struct Case {
    const char* name;
    bool ret, queue, skip;
    std::string phase;
    std::string_view countdown;
    int probesUntilDue;
    std::function<void(FakeClient&)> change;  // applied once the countdown runs
    std::string_view want;
  };
  auto otherAccount = [](FakeClient& f) { f.account = "puuid-other"; };
  const std::vector<Case> cases = {
      {"another account before the empty ballot", false, false, true, "PreEndOfGame",
       kStatusHonorCountdown, 3, otherAccount, kStatusCancelled},
      {"another account before play again", true, false, false, "EndOfGame", kStatusReturnCountdown,
       3, otherAccount, kStatusCancelled},
      {"another account before the search", false, true, false, "Lobby", kStatusQueueCountdown, 5,
       otherAccount, kStatusCancelled},
      // The countdown's own lobby reads still see the user lead; the read right before the
      // search does not.
      {"leadership lost as the search is due", false, true, false, "Lobby", kStatusQueueCountdown,
       5,
       [](FakeClient& f) {
         f.onAccountRead = [](FakeClient& c) {
           c.lobby = core::LobbyControl{kQueue, "party", "members", false, true};
         };
       },
       kStatusChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = FakeClock::Create();
    Controller controller(clock, testTimings());
    TaskGroup runner(Context::Background(clock));
    auto fake = std::make_shared<FakeClient>();
    fake->phase = c.phase;
    ASSERT_TRUE(controller.Configure(c.ret, c.queue, 5, c.skip).ok());
    controller.Observe(fake, seen("InProgress"));
    controller.Observe(fake, seen(c.phase, kGame));
    runner.Go([&](const Context& ctx) { controller.Run(ctx); });
    ASSERT_TRUE(clock->WaitForTimerAt(clock->Monotonic() + seconds(1)));
    ASSERT_EQ(controller.Snapshot().Status, c.countdown);
    fake->Edit(c.change);
    for (int i = 0; i < c.probesUntilDue; ++i) {
      ASSERT_TRUE(clock->WaitForTimerAt(clock->Monotonic() + seconds(1))) << i;
      clock->Advance(seconds(1));
    }
    EXPECT_TRUE(waitStatus(controller, c.want)) << controller.Snapshot().Status;
    clock->Advance(seconds(60));
    EXPECT_EQ(controller.Snapshot().Status, c.want);
    EXPECT_THAT(fake->Actions(), IsEmpty());
    runner.Shutdown();
  }
}

// Play again was sent but the client stays on the end-of-game screen: "returning" for the 5 s
// the client is given, then "failed", with nothing sent again.
TEST_F(PostGameTest, APlayAgainThatDoesNotWorkFailsAfterItsFiveSeconds) {
  fake_->phase = "EndOfGame";
  fake_->playAgainWorks = false;
  ASSERT_TRUE(controller_.Configure(true, true, 5, false).ok());
  startJob(fake_, "EndOfGame");
  parkAt(seconds(1));
  EXPECT_EQ(status(), kStatusReturnCountdown);
  probes(3);  // due: play again
  EXPECT_THAT(fake_->Actions(), ElementsAre("play-again"));
  EXPECT_EQ(status(), kStatusReturning);
  probes(5);  // 5 s after play again: still within its time
  EXPECT_EQ(status(), kStatusReturning);
  clock_->Advance(seconds(1));
  EXPECT_TRUE(waitStatus(controller_, kStatusFailed)) << status();
  clock_->Advance(seconds(60));
  EXPECT_EQ(status(), kStatusFailed);
  EXPECT_THAT(fake_->Actions(), ElementsAre("play-again"));
}

}  // namespace
}  // namespace mq::postgame
