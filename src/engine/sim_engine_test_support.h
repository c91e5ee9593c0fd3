// Test support: the simulated client and regional service, and a real engine (real discovery
// through the lockfile, the client-backed source, a history cache in the world's folder) that
// follows them on the world's fake clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/sim_discoverer_test_support.h"
#include "engine/snapshot_recorder_test_support.h"
#include "engine/test_support.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::engine {

inline std::filesystem::path SimTempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

inline std::vector<int64_t> GameIds(const std::vector<core::Match>& games) {
  std::vector<int64_t> ids;
  for (const core::Match& m : games) ids.push_back(m.gameId);
  return ids;
}

using SnapshotPred = std::function<bool(const core::Snapshot&)>;

// Steps the client's script to `target` one phase at a time, accepting a ready check on the
// way, and takes the next step only once `drive(published, phase)` has moved the fake clock
// (as the test drives it) until the engine published the phase: rushing through several
// phases lets a poll that read an earlier phase land after a later event. A fatal failure in
// `drive` ends the walk.
inline void StepPublishedTo(
    testing::SimClient& sim, const std::string& target,
    const std::function<void(const SnapshotPred& published, const std::string& phase)>& drive) {
  for (int i = 0; i < 20 && sim.Phase() != target; ++i) {
    if (sim.Phase() == "ReadyCheck") sim.AnswerReadyCheck(testing::SimReadyAnswer::kAccept);
    sim.Step();
    const std::string phase = sim.Phase();
    drive([&phase](const core::Snapshot& s) { return s.phase == phase; }, phase);
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_EQ(sim.Phase(), target);
}

// The simulated client and regional service, shared by the engines a test starts.
struct World {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<testing::SimWorld> world;
  std::filesystem::path dir = SimTempDir("mq-engine-e2e");
  std::unique_ptr<testing::SimClient> sim;
  std::unique_ptr<testing::SimRegional> regional;
  source::RegionalOptions regionalOptions;

  // The seed chooses the world's players and their histories.
  explicit World(int seed = 41) : world(std::make_shared<testing::SimWorld>(seed)) {
    sim = testing::SimClient::Start(
        {.world = world,
         .clock = clock,
         .actionDelay = std::chrono::seconds(1),
         .lockfile = dir / "lockfile",
         .regionalOrigin = "https://hn1" + std::string(testing::kSimRegionalSuffix) + ":21019"});
    testing::SimTokens* tokens = &sim->tokens();
    regional = testing::SimRegional::Start(
        {.world = world,
         .tokenValid = [tokens](const std::string& t,
                                testing::SimTokenKind k) { return tokens->Valid(t, k); },
         .hostSuffix = std::string(testing::kSimRegionalSuffix),
         .currentGame = {},
         .runningGame = {}});
    regionalOptions.hostSuffix = std::string(testing::kSimRegionalSuffix);
    regionalOptions.trust = TrustAnchor::PemText(testing::SharedPki().root.RootPem());
    regionalOptions.connectTo = regional->Connect();
  }
  ~World() {
    sim->Exit();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  int historyReads() const { return regional->Requests("history"); }
  // The next `times` regional history reads (-1: all of them) wait `delay` on the world's clock
  // before they are answered.
  void HoldHistoryReads(std::chrono::milliseconds delay, int times = 1) {
    regional->faults().SetClock(clock);
    testing::SimFault held;
    held.pathPrefix = "/match-history-query/";
    held.delay = delay;
    held.times = times;
    regional->faults().Add(held);
  }
  std::string riotId(int player) const {
    const testing::SimPlayer& p = world->players()[player];
    return p.gameName + "#" + p.tagLine;
  }
};

// How a test's engine is set up: the controllers it runs with, whether its loop waits for
// Start(), and whether every publication is kept for All() (not only the latest).
struct EngineSetup {
  Controllers controllers;
  bool deferStart = false;
  bool keepAll = false;
};

// One engine's life on the world's clock, with its history cache in the world's folder.
class RunningEngine {
 public:
  explicit RunningEngine(World& w, EngineSetup setup = {})
      : w_(w), root_(WithCancel(Context::Background(w.clock))) {
    if (setup.keepAll) all_.emplace();
    auto built = Engine::NewWithHistoryCache(
        LockfileDiscoverer((w.dir / "lockfile").string(), w.regionalOptions),
        [this](const core::Snapshot& s) {
          // Kept before it is the latest, so that All() holds whatever a wait has seen.
          if (all_) all_->Add(s);
          std::lock_guard lk(mu_);
          last_ = s;
          cv_.notify_all();
        },
        w.dir / "history-cache.json", {.clock = w.clock, .controllers = setup.controllers});
    EXPECT_TRUE(built.ok());
    engine_ = std::move(built->engine);
    if (!setup.deferStart) Start();
  }
  ~RunningEngine() { Stop(); }
  void Start() {
    if (!loop_.joinable()) loop_ = std::thread([this] { engine_->Run(root_.ctx); });
  }
  // The program's shutdown: the loop ends, the engine stays to be read. The loop's shutdown
  // closes the history cache, which writes it a last time.
  void EndLoop() {
    root_.cancel();
    if (loop_.joinable()) loop_.join();
  }
  void Stop() {
    EndLoop();
    engine_.reset();
  }
  Engine& operator*() { return *engine_; }
  Engine* operator->() { return engine_.get(); }
  Context ctx() const { return Context::Background(w_.clock); }

  core::Snapshot WaitFor(const std::function<bool(const core::Snapshot&)>& pred, const char* what) {
    std::unique_lock lk(mu_);
    EXPECT_TRUE(cv_.wait_for(lk, kPublicationWait, [&] { return last_ && pred(*last_); }))
        << what;
    return last_.value_or(core::Snapshot{});
  }
  core::Snapshot Last() {
    std::lock_guard lk(mu_);
    return last_.value_or(core::Snapshot{});
  }
  // Every publication in order; only for an engine set up with keepAll.
  std::vector<core::Snapshot> All() {
    EXPECT_TRUE(all_.has_value()) << "the engine keeps only its latest publication";
    return all_ ? all_->All() : std::vector<core::Snapshot>{};
  }
  std::optional<core::Snapshot> WaitForWithin(
      const std::function<bool(const core::Snapshot&)>& pred, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return last_ && pred(*last_); })) return std::nullopt;
    return last_;
  }
  // Moves the clock only to the loop's own waiters, a debounce of the client's events or the
  // next poll, until pred holds on the newest publication. Both are re-armed at the instant
  // the loop handled the last one, so a waiter due exactly a debounce or a poll interval from
  // now is the loop's. A step is taken only while `mayStep` holds (by default: no preparation
  // read in flight, whose deadlines a jump would cut short). A commit dropped because an event
  // raced it leaves the engine waiting for one of those instants, which is why a test in a
  // preparation stage cannot simply wait with the clock standing still.
  std::optional<core::Snapshot> DriveUntil(const SnapshotPred& pred,
                                           const std::function<bool()>& mayStep = nullptr) {
    auto idle = [&] { return mayStep ? mayStep() : !engine_->core().preparation.Running(); };
    const auto limit = std::chrono::steady_clock::now() + kPublicationWait;
    while (std::chrono::steady_clock::now() < limit) {
      // Settled, every publication made so far has been delivered and the loop's timers for
      // the next instants are armed.
      EXPECT_TRUE(Settle()) << "the test's threads never settled";
      if (std::optional<core::Snapshot> s = WaitForWithin(pred, std::chrono::milliseconds(0))) {
        return s;
      }
      if (!idle()) {
        std::this_thread::yield();
        continue;
      }
      const MonoTime now = w_.clock->Monotonic();
      const MonoTime debounce = now + kDebounce, poll = now + engine_->PollInterval();
      MonoTime due{};
      w_.clock->WaitForTimer(
          [&](MonoTime t) {
            if ((t == debounce || t == poll) && (due == MonoTime{} || t < due)) due = t;
            return false;
          },
          1, std::chrono::milliseconds(0));
      if (due == MonoTime{}) {
        std::this_thread::yield();
        continue;
      }
      w_.clock->Advance(due - now);
    }
    return WaitForWithin(pred, std::chrono::milliseconds(0));
  }
  // Right after a poll on a clock that has not moved since: the loop re-armed its poll timer
  // `interval` later.
  void PollArmed(Duration interval) {
    pollInterval_ = interval;
    pollDue_ = w_.clock->Monotonic() + interval;
    EXPECT_TRUE(w_.clock->WaitForTimerAt(pollDue_, 1, kPublicationWait));
  }
  // Moves the clock on by d without cutting a poll short: a step ends at each poll, and the
  // next one starts only once that poll has re-armed its timer (a jump past a poll in flight
  // would expire its reads and lose the client).
  void Advance(Duration d) {
    const MonoTime target = w_.clock->Monotonic() + d;
    while (w_.clock->Monotonic() < target) {
      ASSERT_TRUE(w_.clock->WaitForTimerAt(pollDue_, 1, kPublicationWait));
      ASSERT_TRUE(Settle()) << "the test's threads never settled";
      const MonoTime stop = std::min(target, pollDue_);
      w_.clock->Advance(stop - w_.clock->Monotonic());
      if (stop == pollDue_) pollDue_ += pollInterval_;
    }
  }

 private:
  World& w_;
  CancelableContext root_;
  std::unique_ptr<Engine> engine_;
  std::thread loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<core::Snapshot> last_;
  std::optional<SnapshotRecorder> all_;
  Duration pollInterval_{};
  MonoTime pollDue_{};
};

}  // namespace mq::engine
