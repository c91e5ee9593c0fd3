// Construction, the run loop with its debounces and shutdown, and the poll interval.
#include "engine/engine.h"

#include <future>
#include <mutex>

#include "core/modes.h"
#include "diagnostics/request_metrics.h"
#include "engine/automation.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {
namespace {

// Used for the brief alone, whose default is the Off controller. The ready-check and post-game
// defaults are real controllers that need the clock, so the constructor below builds them itself.
template <class T, class Off>
std::shared_ptr<T> orOff(std::shared_ptr<T> given) {
  if (given) return given;
  return std::make_shared<Off>();
}

}  // namespace

// Members are initialised in the order EngineCore declares them, not in the order written here.
// The clock must stay declared ahead of autoAccept, postGame, snapshot and tasks, which all read
// it.
EngineCore::EngineCore(Discoverer discover, SnapshotCallback onChange, EngineOptions options)
    : clock(options.clock ? options.clock : RealClock()),
      brief(orOff<BriefController, OffBrief>(options.controllers.brief)),
      autoAccept(options.controllers.readyCheck ? options.controllers.readyCheck
                                                : std::make_shared<AutoAccept>(clock)),
      postGame(options.controllers.postGame ? options.controllers.postGame
                                            : std::make_shared<PostGame>(clock)),
      discovery(std::move(discover)),
      snapshot(core::NewSnapshot(clock->Now())),
      publisher(std::move(onChange)),
      tasks(Context::Background(clock)) {}

EngineCore::~EngineCore() {
  {
    // Released before the shutdowns below: a task still waiting for mu could not end while this
    // thread held it and waited for the task.
    std::unique_lock lk(mu);
    phaseEvents.Stop(true);
    champEvents.Stop(false);
  }
  // Tasks go first because they may still publish or use the store; the publisher and then the
  // store are closed once no task is left to need them.
  tasks.Shutdown();
  publisher.Shutdown();
  if (historyStore) historyStore->Close();
}

Engine::Engine(Discoverer discover, SnapshotCallback onChange, EngineOptions options)
    : core_(std::make_unique<EngineCore>(std::move(discover), std::move(onChange),
                                         std::move(options))) {}

// Defined here because engine.h only forward-declares EngineCore, and unique_ptr needs the
// complete type to delete it.
Engine::~Engine() = default;

Result<Engine::Built> Engine::NewWithHistoryCache(Discoverer discover, SnapshotCallback onChange,
                                                  const std::filesystem::path& path,
                                                  EngineOptions options) {
  // A broken embedded table stops the start instead of failing at its first use.
  if (Status tables = core::CheckEmbeddedTables(); !tables.ok()) return tables.error();
  auto engine =
      std::make_unique<Engine>(std::move(discover), std::move(onChange), std::move(options));
  HistoryStoreOptions storeOptions;
  // The store shares the engine's clock, so a test clock governs both.
  storeOptions.clock = engine->core_->clock;
  OpenedHistoryStore opened = OpenHistoryStore(path, std::move(storeOptions));
  // Without a store historyStore stays empty, which is why its users test it first. The opening
  // error still travels in the result as a warning. No lock is needed, as nobody else has the
  // engine yet.
  if (opened.store) engine->core_->historyStore = std::move(opened.store);
  return Built{std::move(engine), opened.err};
}

core::Snapshot Engine::Snapshot() const {
  // Held until the copy is complete, so a writer cannot change the snapshot halfway through it.
  std::shared_lock lk(core_->mu);
  return Clone(core_->snapshot, core_->now());
}

void Engine::Run(const Context& ctx) { core_->Run(ctx); }

std::pair<core::Snapshot, Error> Engine::RefreshRoster(const Context& ctx) {
  return core_->RefreshRoster(ctx);
}

Status Engine::WaitForQueryIdle(const Context& ctx) { return core_->queries.WaitForIdle(ctx); }

void Engine::PrioritizePlayer(const std::string& key) { core_->preparation.Prioritize(key); }

PublicationMetrics Engine::PublicationMetrics() const { return core_->publisher.Metrics(); }

Duration Engine::PollInterval() const { return core_->pollInterval(); }

Result<core::Participant> Engine::Lookup(const Context& ctx, std::string_view riotId) {
  // The last argument is the refresh switch, and the only difference between the plain and the
  // Refresh look-ups.
  return core_->lookup(ctx, riotId, false);
}
Result<core::Participant> Engine::RefreshLookup(const Context& ctx, std::string_view riotId) {
  return core_->lookup(ctx, riotId, true);
}
Result<core::Participant> Engine::LookupPlayer(const Context& ctx, const std::string& key) {
  return core_->lookupPlayer(ctx, key, false);
}
Result<core::Participant> Engine::RefreshPlayer(const Context& ctx, const std::string& key) {
  return core_->lookupPlayer(ctx, key, true);
}
std::pair<core::Participant, Error> Engine::LoadProfile(const Context& ctx, const std::string& key,
                                                        uint64_t connectionId) {
  return core_->LoadProfile(ctx, key, connectionId);
}
std::pair<core::Participant, Error> Engine::EnsureProfile(const Context& ctx,
                                                          const std::string& key,
                                                          uint64_t connectionId) {
  return core_->EnsureProfile(ctx, key, connectionId);
}
std::pair<core::Participant, Error> Engine::LoadRanks(const Context& ctx, const std::string& key,
                                                      uint64_t connectionId) {
  return core_->LoadRanks(ctx, key, connectionId);
}
Result<core::Participant> Engine::RefreshHistory(const Context& ctx, const std::string& key,
                                                 uint64_t connectionId) {
  return core_->RefreshHistory(ctx, key, connectionId);
}
Result<core::Participant> Engine::RefreshData(const Context& ctx, const std::string& key,
                                              uint64_t connectionId) {
  return core_->RefreshData(ctx, key, connectionId);
}
std::pair<core::Participant, Error> Engine::RetryHistory(const Context& ctx, const std::string& key,
                                                         uint64_t connectionId) {
  return core_->RetryHistory(ctx, key, connectionId);
}
// The queue belongs to the core, so the reference must not be used after the engine is destroyed.
DropOldestQueue<core::Participant>& Engine::PlayerUpdates() {
  return core_->historyRecovery.Updates();
}

void EngineCore::stopPhaseEventsLocked() { phaseEvents.Stop(true); }

// The caller holds mu. Raising the epoch along with the stop means a champEpoch value noted
// earlier no longer equals the current one.
void EngineCore::stopChampSelectEventsLocked() {
  champEvents.Stop(false);
  ++champEpoch;
}

void EngineCore::stopScoutingLocked() { scouting.Stop(snapshot.participants); }

// Takes mu itself, so it must not be called with the lock held.
Duration EngineCore::pollInterval() const {
  std::shared_lock lk(mu);
  if (snapshot.stage == kStageInGame && client) {
    RosterReadiness r = roster.View();
    // An incomplete roster is polled every 2 s only while attempts remain. Once attempts reaches
    // kRosterAttempts, the stage's ordinary interval applies again, so a roster that never
    // completes does not keep the fast rate.
    if (ActiveMatch(snapshot.phase) && !r.complete && r.attempts < kRosterAttempts) {
      return std::chrono::seconds(2);
    }
    if (snapshot.phase == "GameStart" && !r.complete) return std::chrono::seconds(5);
  }
  return BehaviorForStage(snapshot.stage).poll;
}

void EngineCore::Run(const Context& ctx) {
  // The controller runners live exactly as long as the loop.
  auto runner = [this, &ctx](auto controller) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    // The runner gets a copy of the loop's ctx and ignores the context tasks offers, so it ends
    // when the loop is cancelled and not only when the engine is destroyed.
    bool started = tasks.Go([controller, done, ctx](const Context&) {
      controller->Run(ctx);
      done->set_value();
    });
    // If the task was not started, nobody else fulfils the promise, and the wait at shutdown would
    // never return.
    if (!started) done->set_value();
    return ended;
  };
  std::future<void> postGameDone = runner(postGame);
  std::future<void> acceptDone = runner(autoAccept);
  {
    std::unique_lock lk(mu);
    // Done before the first poll, so that whatever runs under initialMatch is tied to the loop's
    // context from the start.
    initialMatch.SetParent(ctx);
  }

  Inbox inbox(ctx);
  const Inbox::Id pollTimer = inbox.AddTimer();
  const Inbox::Id lobbyTimer = inbox.AddTimer();
  const Inbox::Id champTimer = inbox.AddTimer();
  const Inbox::Id phaseWake = inbox.Watch(phaseEvents.Wake());
  const Inbox::Id lobbyWakeId = inbox.Watch(lobbyWake);
  const Inbox::Id champWake = inbox.Watch(champEvents.Wake());
  const Inbox::Id briefChange = inbox.Watch(brief->Changes());

  // The first poll runs before any waiting, so the snapshot does not depend on a timer to be
  // filled. The event streams are synced after it, against the state it has just read.
  poll(ctx);
  syncPhaseEvents(ctx);
  syncChampSelectEvents(ctx);
  inbox.Arm(pollTimer, pollInterval());
  bool lobbyPending = false, champPending = false;
  MonoTime lobbyStarted{};

  for (;;) {
    Result<Inbox::Events> ev = inbox.Wait();
    // The inbox is bound to ctx, so cancelling ctx is what leads out of the loop and into the
    // shutdown steps.
    if (!ev.ok()) break;
    // A wake taken in the same batch as a debounce's expiry came before it fired: it merges
    // into that debounce instead of starting another one.
    if (ev->Has(champWake) && !champPending) {
      // The timer is armed by the first wake alone. Later wakes while champPending is set change
      // nothing, so a steady stream of events cannot keep postponing the refresh.
      champPending = true;
      inbox.Arm(champTimer, kDebounce);
    } else if (ev->Has(champTimer) && champPending) {
      // With the flag down, a wake that arrives during the refresh is picked up by the next Wait
      // and starts a debounce of its own.
      champPending = false;
      refreshChampSelect(ctx);
      syncChampSelectEvents(ctx);
    }
    if (ev->Has(lobbyWakeId) && !lobbyPending) {
      lobbyPending = true;
      // Taken at the wake and not at the timer's expiry, so the recorded duration includes the
      // debounce as well as the poll.
      lobbyStarted = clock->Monotonic();
      inbox.Arm(lobbyTimer, kDebounce);
    } else if (ev->Has(lobbyTimer) && lobbyPending) {
      lobbyPending = false;
      poll(ctx);
      diagnostics::Default().Record("/room/event-to-snapshot", clock->Monotonic() - lobbyStarted, 0,
                                    false);
      inbox.Arm(pollTimer, pollInterval());
    }
    // A phase wake is not debounced. If it comes in the same batch as the poll timer, the two
    // share one poll.
    if (ev->Has(phaseWake) || ev->Has(pollTimer)) {
      poll(ctx);
      syncPhaseEvents(ctx);
      syncChampSelectEvents(ctx);
      // Worked out afresh after each poll, since the poll may have changed the stage, the phase or
      // the roster that the interval depends on.
      inbox.Arm(pollTimer, pollInterval());
    }
    if (ev->Has(briefChange)) {
      // A change in the brief needs no new read from the client, so the held snapshot is stamped
      // and published again. publishLocked expects mu to be held.
      std::unique_lock lk(mu);
      snapshot.updatedAt = now();
      publishLocked();
    }
  }

  // Shutdown, in this order.
  {
    // One hold of the lock covers all these stops, so no other holder of mu can see some of them
    // done and others not.
    std::unique_lock lk(mu);
    historyRecovery.Stop();
    readiness.Reset();
    stopReviewLocked();
    stopScoutingLocked();
    queries.StopHome();
    stopInitialMatchLocked();
    preparation.Stop();
    stopPhaseEventsLocked();
    stopChampSelectEventsLocked();
  }
  inbox.Disarm(lobbyTimer);
  inbox.Disarm(champTimer);
  inbox.Disarm(pollTimer);
  // The destructor closes the store again, so Close has to tolerate a second call.
  if (historyStore) historyStore->Close();
  // Waited for without mu, so a runner that needs the lock to finish can still get it. Both
  // runners were given ctx, which has ended by now.
  acceptDone.wait();
  postGameDone.wait();
  // The brief has no runner to wait for, so it is stopped by this call.
  brief->Stop();
}

}  // namespace mq::engine
