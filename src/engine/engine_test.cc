// The engine's loop, interval, publication and shutdown against a scripted source on the fake
// clock. The whole-session behaviour against the simulated client is in engine_e2e_test.cc.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/engine_internal.h"
#include "engine/stages.h"
#include "engine/test_support.h"
#include "source/fake_source.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A lobby source whose event stream the test drives, and whose phase read can be held.
class ScriptedSource : public source::FakeSource,
                       public source::SessionEventSource,
                       public source::SessionRosterSource {
 public:
  // Blocks for the life of the watch, as the engine's watcher task expects: it keeps the callbacks
  // for the test to fire, then waits for ctx to end and returns its error.
  Status WatchSession(const Context& ctx, source::PhaseCallback onPhase,
                      source::NotifyCallback onLobby) override {
    {
      std::lock_guard lk(mu_);
      onLobby_ = std::move(onLobby);
      onPhase_ = std::move(onPhase);
    }
    // Raised only after both callbacks are stored, so a test that has seen it true can call
    // Lobby() without finding an empty function.
    watching_ = true;
    ctx.Wait();
    watching_ = false;
    return ctx.Err();
  }
  // Counts the read before anything else, so a held read is counted too. While holdPhase_ is set,
  // the read returns only when its context ends, which leaves a poll stuck halfway for as long as
  // a test needs.
  Result<std::string> Phase(const Context& ctx) override {
    ++phaseReads_;
    if (holdPhase_) {
      phaseHeld_ = true;
      ctx.Wait();
      // Tells a cancelled read from one that ended for another reason; the shutdown test accepts
      // only cancellation.
      phaseSawCancel_ = Is(ctx.Err(), ErrorKind::kCanceled);
      return ctx.Err();
    }
    return FakeSource::Phase(ctx);
  }
  // Gives the same single identified player and queue on each read, so repeated polls bring no
  // roster change of their own.
  Result<source::SessionRoster> ReadLobby(const Context&) override {
    source::SessionRoster r;
    core::Participant me = core::NewParticipant();
    me.puuid = me.key = "me-puuid";
    me.team = "ally";
    me.identityState = "known";
    r.participants.push_back(me);
    r.session.RoomKey = "room";
    r.session.QueueID = 420;
    return r;
  }
  Result<source::SessionRoster> ReadGame(const Context&) override {
    return source::SessionRoster{};
  }
  Result<source::SessionRoster> ReadSelection(const Context&,
                                              const source::SessionMetadata&) override {
    return source::SessionRoster{};
  }
  // Fires the lobby event on the calling thread with mu_ held. WatchSession must have stored the
  // callback first, which Harness::start() ensures by waiting for watching_.
  void Lobby() {
    std::lock_guard lk(mu_);
    onLobby_();
  }

  // Atomic because the engine's threads write or read these while the test thread polls and sets
  // them.
  std::atomic<bool> watching_{false};
  std::atomic<int> phaseReads_{0};
  std::atomic<bool> holdPhase_{false}, phaseHeld_{false}, phaseSawCancel_{false};

 private:
  std::mutex mu_;
  source::NotifyCallback onLobby_;
  source::PhaseCallback onPhase_;
};

// Controllers that record the shutdown order.
struct Order {
  // The controllers may report from different threads, so the lock is what gives the events one
  // definite order.
  std::mutex mu;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
  }
};
// Records its event only once its context has ended, so the entry marks the runner's end and not
// the request to stop it.
class RecordingReadyCheck : public ReadyCheckController {
 public:
  explicit RecordingReadyCheck(Order& o) : o_(o) {}
  void Run(const Context& ctx) override {
    ctx.Wait();
    o_.add("ready-check ended");
  }
  void ObservePhase(std::shared_ptr<source::Source>, uint64_t, const std::string&,
                    std::optional<MonoTime>) override {}

 private:
  Order& o_;
};
class RecordingPostGame : public PostGameController {
 public:
  explicit RecordingPostGame(Order& o) : o_(o) {}
  void Run(const Context& ctx) override {
    ctx.Wait();
    o_.add("post-game ended");
  }
  void Hint(uint64_t, const std::string&) override {}
  void Observe(std::shared_ptr<source::Source>, const core::Snapshot*) override {}

 private:
  Order& o_;
};
// Has no runner of its own: its entry comes from the Stop() call during shutdown. Changes() hands
// out the public signal, so a test can notify the engine as a real brief would.
class RecordingBrief : public BriefController {
 public:
  explicit RecordingBrief(Order& o) : o_(o) {}
  Signal& Changes() override { return changes; }
  std::shared_ptr<const core::AnalysisBriefState> Observe(const Context&,
                                                          std::shared_ptr<source::Source>,
                                                          const core::Snapshot*,
                                                          const BriefSession&) override {
    return nullptr;
  }
  void Stop() override { o_.add("brief stopped"); }
  Signal changes;

 private:
  Order& o_;
};

// Collects snapshots from the delivery thread for the test thread, in the order they were
// delivered.
struct Published {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<core::Snapshot> all;
  void add(const core::Snapshot& s) {
    std::lock_guard lk(mu);
    all.push_back(s);
    cv.notify_all();
  }
  // Looks only at the newest snapshot, so a state that is soon replaced can be missed. The wait
  // runs on real time, not the fake clock, and pred runs with mu held, so it must not call last().
  bool waitFor(const std::function<bool(const core::Snapshot&)>& pred) {
    std::unique_lock lk(mu);
    // The bound only ends a hang: a loaded machine under a sanitizer can take long.
    return cv.wait_for(lk, seconds(120), [&] { return !all.empty() && pred(all.back()); });
  }
  // Needs at least one published snapshot; after Harness::start() there is one.
  core::Snapshot last() {
    std::lock_guard lk(mu);
    return all.back();
  }
};

// Member order matters: the engine is destroyed before published, brief and order, which its
// callback and controllers still refer to.
struct Harness {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<ScriptedSource> src = std::make_shared<ScriptedSource>();
  Order order;
  std::shared_ptr<RecordingBrief> brief = std::make_shared<RecordingBrief>(order);
  Published published;
  std::unique_ptr<Engine> engine;
  // Built on the fake clock, so deadlines derived from this context expire only when a test
  // advances time.
  CancelableContext root = WithCancel(Context::Background(clock));
  std::thread loop;

  Harness() {
    src->SetPhase(std::string("Lobby"));
    EngineOptions options;
    options.clock = clock;
    options.controllers = {std::make_shared<RecordingReadyCheck>(order),
                           std::make_shared<RecordingPostGame>(order), brief};
    engine = std::make_unique<Engine>(
        [this]() -> Result<std::shared_ptr<source::Source>> { return src; },
        [this](const core::Snapshot& s) { published.add(s); }, options);
  }
  // Returns once the lobby has been published and the event watcher is running; tests that fire
  // events or count reads rely on both.
  void start() {
    loop = std::thread([this] { engine->Run(root.ctx); });
    EXPECT_TRUE(published.waitFor([](const core::Snapshot& s) { return s.stage == "party"; }));
    EXPECT_TRUE(Eventually([&] { return src->watching_.load(); }));
  }
  // The loop ends only on cancellation, so cancel comes before join. A test may have joined the
  // thread already, hence the joinable check.
  ~Harness() {
    root.cancel();
    if (loop.joinable()) loop.join();
  }
};

TEST(EngineTest, NewEngineSnapshotAndPublicationWithoutCallback) {
  Engine engine([]() -> Result<std::shared_ptr<source::Source>> { return nullptr; }, nullptr,
                {.clock = FakeClock::Create(), .controllers = {}});
  core::Snapshot s = engine.Snapshot();
  EXPECT_EQ(s.stage, "disconnected");
  EXPECT_EQ(s.generation, 0u);
  EXPECT_FALSE(s.connected);
  EXPECT_TRUE(s.participants.empty());
  {
    // publishLocked requires mu held for writing, so a shared lock would not do.
    std::unique_lock lk(engine.core().mu);
    engine.core().publishLocked();
  }
  auto m = engine.PublicationMetrics();
  EXPECT_EQ(m.sent + m.dropped + m.delivered, 0u);
}

// The debounce runs from the first event and later ones do not extend it: events at 0, 10, ... 90
// ms, then 160 ms more, reach 250 ms and give one phase read.
TEST(EngineTest, TenLobbyEventsWithin100msCauseOnePoll) {
  Harness h;
  h.start();
  // The loop has parked on its 6 s poll timer.
  ASSERT_TRUE(h.clock->WaitForTimerAt(h.clock->Monotonic() + seconds(6)));
  // The lobby's preparation reads the phase too; let it end before counting polls.
  ASSERT_TRUE(Eventually([&] { return !h.engine->core().preparation.Running(); }));
  const int before = h.src->phaseReads_;
  const MonoTime first = h.clock->Monotonic();
  h.src->Lobby();
  // Time must not move until the loop has armed the debounce; otherwise the timer would be set
  // from a later moment and miss the expected 250 ms.
  ASSERT_TRUE(h.clock->WaitForTimerAt(first + milliseconds(250)));
  for (int i = 1; i < 10; ++i) {
    h.clock->Advance(milliseconds(10));
    h.src->Lobby();
  }
  h.clock->Advance(milliseconds(160));  // 250 ms after the first
  ASSERT_TRUE(Eventually([&] { return h.src->phaseReads_ == before + 1; }));
  // The poll re-armed the poll timer; no second debounce is pending.
  ASSERT_TRUE(h.clock->WaitForTimerAt(first + milliseconds(250) + seconds(6)));
  // One second is longer than another 250 ms debounce but well short of the 6 s poll, so an extra
  // read here could only come from a leftover debounce.
  h.clock->Advance(seconds(1));
  EXPECT_EQ(h.src->phaseReads_, before + 1);
}

TEST(EngineTest, BriefChangeRepublishesWithTheSameGeneration) {
  Harness h;
  h.start();
  // The lobby's preparation publishes too; once it is done, only the brief's change can publish
  // at the later time.
  ASSERT_TRUE(Eventually([&] { return !h.engine->core().preparation.Running(); }));
  core::Snapshot before = h.published.last();
  // The check below needs a strictly later updatedAt, so the clock has to move; 5 ms is too little
  // to bring on the 6 s poll.
  h.clock->Advance(milliseconds(5));
  h.brief->changes.Notify();
  ASSERT_TRUE(Eventually([&] { return h.published.last().updatedAt > before.updatedAt; }));
  EXPECT_EQ(h.published.last().generation, before.generation);
}

TEST(EngineTest, CancelDuringAPollShutsDownInOrder) {
  Harness h;
  h.start();
  // The lobby's preparation checks the phase too, on a deadline the jump below would expire:
  // only the poll's read is to be held. Its deadline may fall where the poll's timer does, so
  // the poll's timer is looked for once the preparation has published its row and the test
  // has settled (the preparation may not even have begun when the lobby was first published).
  ASSERT_TRUE(h.published.waitFor(Prepared));
  ASSERT_TRUE(Settle());
  ASSERT_FALSE(h.engine->core().preparation.Running());
  ASSERT_TRUE(h.clock->WaitForTimerAt(h.clock->Monotonic() + seconds(6), 1, milliseconds(0)));
  h.src->holdPhase_ = true;
  h.clock->Advance(seconds(6));
  // Cancelling before the read is in flight would test an idle loop instead of an interrupted
  // poll.
  ASSERT_TRUE(Eventually([&] { return h.src->phaseHeld_.load(); }));
  h.root.cancel();
  h.loop.join();
  EXPECT_TRUE(h.src->phaseSawCancel_);
  EXPECT_TRUE(Eventually([&] { return !h.src->watching_; }));  // the phase watcher was stopped
  std::lock_guard lk(h.order.mu);
  // The two runners may end in either order, so only the last of the three entries is checked.
  ASSERT_EQ(h.order.events.size(), 3u);
  EXPECT_EQ(h.order.events[2], "brief stopped");  // after both runners ended
}

// In a running game with a client, an incomplete roster is searched every 2 s until the third
// attempt, then every 20 s; a complete roster goes straight to 20 s. GameStart stays at 5 s even
// after three attempts, and an unknown stage gets the same 10 s as a disconnected one.
TEST(EngineTest, PollIntervalByStageAndRosterSearch) {
  struct Row {
    std::string stage, phase;
    bool client;
    int attempts;
    bool complete;
    int seconds;
  };
  const Row rows[] = {
      {"in-game", "InProgress", true, 2, false, 2},
      {"in-game", "InProgress", true, 3, false, 20},
      {"in-game", "GameStart", true, 3, false, 5},
      {"in-game", "InProgress", false, 0, false, 20},
      {"in-game", "InProgress", true, 0, true, 20},
      {"party", "Lobby", true, 0, false, 6},
      {"preparing", "ChampSelect", true, 0, false, 3},
      {"idle", "None", true, 0, false, 6},
      {"disconnected", "", false, 0, false, 10},
      {"unheard-of", "", true, 0, false, 10},
  };
  for (const Row& r : rows) {
    // The engine is never run, so it needs no discoverer or callback. A new one for each row keeps
    // roster attempts from carrying over.
    Engine engine(nullptr, nullptr, {.clock = FakeClock::Create(), .controllers = {}});
    EngineCore& c = engine.core();
    {
      std::unique_lock lk(c.mu);
      c.snapshot.stage = r.stage;
      c.snapshot.phase = r.phase;
      if (r.client) c.client = std::make_shared<source::FakeSource>();
      c.roster.Reset();
      // Each call with these arguments counts as one search attempt, so r.attempts calls put the
      // roster in the state the row describes.
      for (int i = 0; i < r.attempts; ++i) c.roster.Observe("InProgress", "InProgress", "in-game");
      if (r.complete) c.roster.MarkComplete();
    }
    EXPECT_EQ(engine.PollInterval(), seconds(r.seconds)) << r.stage << " " << r.phase;
  }
}

TEST(EngineTest, PublicationQueueDropsTheOldestAndKeepsOrder) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<uint64_t> seen;
  // Declared after mu, cv, open and seen, so the publisher is destroyed before the variables its
  // callback uses.
  SnapshotPublisher pub([&](const core::Snapshot& s) {
    std::unique_lock lk(mu);
    seen.push_back(s.generation);
    // Waiting releases mu, which lets the test set open while the delivery is held. Once open is
    // true, later deliveries pass without blocking.
    cv.wait(lk, [&] { return open; });
  });
  core::Snapshot s;
  pub.Publish(s);  // taken at once; the callback holds the delivery task
  ASSERT_TRUE(Eventually([&] { return pub.Metrics().delivered == 1; }));
  for (uint64_t g = 1; g <= 40; ++g) {
    s.generation = g;
    pub.Publish(s);
  }
  EXPECT_EQ(pub.Metrics().sent, 41u);
  // With generation 0 held in the callback, 32 of the next 40 fit in the queue, so generations 1
  // to 8 are dropped. The 32 left, 9 to 40, plus the first make 33 deliveries.
  EXPECT_EQ(pub.Metrics().dropped, 8u);
  {
    std::lock_guard lk(mu);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(Eventually([&] { return pub.Metrics().delivered == 33; }));
  std::lock_guard lk(mu);
  ASSERT_EQ(seen.size(), 33u);
  EXPECT_EQ(seen[1], 9u);
  EXPECT_EQ(seen.back(), 40u);
}

// A usable history goes stale by age (6 minutes does, 1 minute does not), by belonging to another
// connection (2 against 3), or by the snapshot being disconnected. The pending row has nothing to
// go stale.
TEST(EngineTest, CloneMarksStaleHistoriesCountsRowsAndCopiesLists) {
  WallTime now = WallTime{} + std::chrono::hours(500000);
  core::Snapshot in;
  in.connected = true;
  in.connectionId = 3;
  auto row = [&](std::string puuid, std::string state, std::chrono::minutes age, uint64_t conn) {
    core::Participant p = core::NewParticipant();
    p.puuid = std::move(puuid);
    p.historyState = std::move(state);
    p.historyMeta.fetchedAt = now - age;
    p.connectionId = conn;
    p.history.resize(2);
    return p;
  };
  in.participants = {row("a", "ready", std::chrono::minutes(6), 3),
                     row("b", "ready", std::chrono::minutes(1), 3),
                     row("c", "empty", std::chrono::minutes(1), 2), row("", "pending", {}, 3)};
  core::Snapshot out = Clone(in, now);
  EXPECT_TRUE(out.participants[0].stale);
  EXPECT_FALSE(out.participants[1].stale);
  EXPECT_TRUE(out.participants[2].stale);
  EXPECT_FALSE(out.participants[3].stale);
  EXPECT_EQ(out.knownCount, 3);
  // An "empty" history counts as ready, being a finished read with no games; only the pending row
  // is left out.
  EXPECT_EQ(out.readyCount, 3);
  EXPECT_EQ(in.knownCount, 0);
  // Emptying the clone's list must leave the source's two entries alone, which a shared list would
  // not.
  out.participants[1].history.clear();
  EXPECT_EQ(in.participants[1].history.size(), 2u);
  in.connected = false;
  EXPECT_TRUE(Clone(in, now).participants[1].stale);
}

// rows(n, known) builds n rows of which the first known have a puuid. Ten identified players make
// a complete roster and nine do not; going from 9 to 10 is an improvement, from 10 to 9 is not.
TEST(EngineTest, RosterRules) {
  auto rows = [](int n, int known) {
    std::vector<core::Participant> v(n, core::NewParticipant());
    for (int i = 0; i < known; ++i) v[i].puuid = "p" + std::to_string(i);
    return v;
  };
  EXPECT_TRUE(CompleteRoster(rows(10, 10)));
  EXPECT_FALSE(CompleteRoster(rows(10, 9)));
  EXPECT_FALSE(RosterImproves(rows(10, 10), rows(10, 9)));
  EXPECT_TRUE(RosterImproves(rows(10, 9), rows(10, 10)));
  auto a = rows(2, 2), b = rows(2, 2);
  b[0].displayName = "Someone#1";
  EXPECT_FALSE(RosterChanged(a, b));
  // The display name still differs here but did not count as a change above, so the champion alone
  // turns the result.
  b[1].championId = 7;
  EXPECT_TRUE(RosterChanged(a, b));
}

}  // namespace
}  // namespace mq::engine
