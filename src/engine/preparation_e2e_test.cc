// The pre-game preparation through the real engine and its client-backed source, against the
// simulated client and regional service on the fake clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/identity.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/sim_discoverer_test_support.h"
#include "engine/test_support.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::engine {
namespace {

using std::chrono::seconds;

std::filesystem::path TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mq-prep-e2e-XXXXXX").string();
  EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

// The simulated client and regional service, shared by the engines a test starts.
struct World {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<testing::SimWorld> world = std::make_shared<testing::SimWorld>(41);
  std::filesystem::path dir = TempDir();
  std::unique_ptr<testing::SimClient> sim;
  std::unique_ptr<testing::SimRegional> regional;
  source::RegionalOptions regionalOptions;

  World() {
    sim = testing::SimClient::Start(
        {.world = world,
         .clock = clock,
         .actionDelay = seconds(1),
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
  std::string riotId(int player) const {
    const testing::SimPlayer& p = world->players()[player];
    return p.gameName + "#" + p.tagLine;
  }
};

// One engine's life on the world's clock, with its history cache in the world's folder.
class RunningEngine {
 public:
  explicit RunningEngine(World& w) : w_(w), root_(WithCancel(Context::Background(w.clock))) {
    auto built = Engine::NewWithHistoryCache(
        LockfileDiscoverer((w.dir / "lockfile").string(), w.regionalOptions),
        [this](const core::Snapshot& s) {
          std::lock_guard lk(mu_);
          last_ = s;
          cv_.notify_all();
        },
        w.dir / "history-cache.json", {.clock = w.clock, .controllers = {}});
    EXPECT_TRUE(built.ok());
    engine_ = std::move(built->engine);
    loop_ = std::thread([this] { engine_->Run(root_.ctx); });
  }
  ~RunningEngine() { Stop(); }
  // The loop's shutdown closes the history cache, which writes it a last time.
  void Stop() {
    root_.cancel();
    if (loop_.joinable()) loop_.join();
    engine_.reset();
  }
  Engine& operator*() { return *engine_; }
  Engine* operator->() { return engine_.get(); }
  Context ctx() const { return Context::Background(w_.clock); }

  core::Snapshot WaitFor(const std::function<bool(const core::Snapshot&)>& pred, const char* what) {
    std::unique_lock lk(mu_);
    EXPECT_TRUE(cv_.wait_for(lk, seconds(15), [&] { return last_ && pred(*last_); })) << what;
    return last_.value_or(core::Snapshot{});
  }
  std::optional<core::Snapshot> WaitForWithin(
      const std::function<bool(const core::Snapshot&)>& pred, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return last_ && pred(*last_); })) return std::nullopt;
    return last_;
  }
  // Right after a poll on a clock that has not moved since: the loop re-armed its poll timer
  // `interval` later.
  void PollArmed(Duration interval) {
    pollInterval_ = interval;
    pollDue_ = w_.clock->Monotonic() + interval;
    EXPECT_TRUE(w_.clock->WaitForTimerAt(pollDue_));
  }
  // Moves the clock on by d without cutting a poll short: a step ends at each poll, and the
  // next one starts only once that poll has re-armed its timer (a jump past a poll in flight
  // would expire its reads and lose the client).
  void Advance(Duration d) {
    const MonoTime target = w_.clock->Monotonic() + d;
    while (w_.clock->Monotonic() < target) {
      ASSERT_TRUE(w_.clock->WaitForTimerAt(pollDue_));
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
  Duration pollInterval_{};
  MonoTime pollDue_{};
};

// At least `rows` rows of known identity, and each of them has a history read and a usable
// name (hidden enemies have no identity to read).
bool AllPrepared(const core::Snapshot& s, size_t rows) {
  size_t known = 0;
  for (const core::Participant& p : s.participants) {
    if (!core::IsKnownPUUID(p.puuid)) continue;
    ++known;
    if (p.historyState != "ready" && p.historyState != "empty") return false;
    if (core::IsPlaceholderName(p.displayName)) return false;
  }
  return known >= rows;
}

TEST(PreparationEndToEndTest, EveryLobbyAndChampSelectPlayerGetsHistoryAndName) {
  World w;
  w.sim->AddLobbyMember(3);
  w.sim->AddLobbyMember(4);
  RunningEngine e(w);
  const core::Snapshot lobby = e.WaitFor(
      [](const core::Snapshot& s) { return s.stage == "party" && AllPrepared(s, 3); },
      "lobby prepared");
  EXPECT_EQ(lobby.participants.size(), 3u);
  for (const core::Participant& p : lobby.participants) {
    EXPECT_EQ(p.connectionId, lobby.connectionId) << p.puuid;
  }

  // Champ select is a new preparation with rows of its own.
  w.sim->StepTo("ChampSelect");
  const core::Snapshot champ = e.WaitFor(
      [](const core::Snapshot& s) { return s.stage == "preparing" && AllPrepared(s, 5); },
      "champ select prepared");
  for (const core::Participant& p : champ.participants) {
    EXPECT_EQ(p.connectionId, champ.connectionId) << p.puuid;
  }
}

TEST(PreparationEndToEndTest, AUserLookupInterruptsTheAutomaticReadAndIsAnsweredFirst) {
  World w;
  w.sim->AddLobbyMember(3);
  // The first history read is held for a minute on the clock, which the test never moves.
  w.regional->faults().SetClock(w.clock);
  testing::SimFault held;
  held.pathPrefix = "/match-history-query/";
  held.delay = seconds(60);
  held.times = 1;
  w.regional->faults().Add(held);
  RunningEngine e(w);
  const core::Snapshot loading = e.WaitFor(
      [](const core::Snapshot& s) {
        for (const core::Participant& p : s.participants) {
          if (p.historyState == "loading") return true;
        }
        return false;
      },
      "a row loading");
  std::string interrupted;
  for (const core::Participant& p : loading.participants) {
    if (p.historyState == "loading") interrupted = p.puuid;
  }
  ASSERT_TRUE(Eventually([&] { return w.historyReads() >= 1; }));

  Result<core::Participant> found = e->Lookup(e.ctx(), w.riotId(5));
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->historyState, "ready");

  // The interrupted player is read again later; the interruption cost it no attempt.
  e.WaitFor([](const core::Snapshot& s) { return s.stage == "party" && AllPrepared(s, 2); },
            "lobby prepared after the interruption");
  EXPECT_EQ(e->core().preparation.Attempts(interrupted), 1);
}

TEST(PreparationEndToEndTest, AConnectionChangeMidPreparationLeavesNoRowOfTheOldConnection) {
  World w;
  w.sim->AddLobbyMember(3);
  w.regional->faults().SetClock(w.clock);
  testing::SimFault held;
  held.pathPrefix = "/match-history-query/";
  held.delay = seconds(60);
  held.times = 1;
  w.regional->faults().Add(held);
  RunningEngine e(w);
  const core::Snapshot loading = e.WaitFor(
      [](const core::Snapshot& s) {
        for (const core::Participant& p : s.participants) {
          if (p.historyState == "loading") return true;
        }
        return false;
      },
      "a row loading");
  const uint64_t old = loading.connectionId;
  w.sim->Restart();
  // The held read of the old connection ends with it; the next polls find the new one.
  std::optional<core::Snapshot> fresh;
  for (int i = 0; i < 30 && !fresh; ++i) {
    w.clock->Advance(std::chrono::seconds(1));
    fresh = e.WaitForWithin(
        [old](const core::Snapshot& s) {
          return s.connectionId != old && s.stage == "party" && AllPrepared(s, 2);
        },
        std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(fresh.has_value());
  for (const core::Participant& p : fresh->participants) {
    EXPECT_NE(p.connectionId, old) << p.puuid;
  }
}

}  // namespace
}  // namespace mq::engine
