// The client event watchers: the subscription record, the two sync steps the run loop calls,
// the three event callbacks (run on the watcher tasks, under the engine's write lock) and the
// champ-select refresh. Callbacks never read the client; they update counters and hints and
// wake the run loop.
#include "engine/watchers.h"

#include <mutex>

#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {

// Claims the record's single watch slot. While cancel_ is set further calls get nullopt, so a sync
// step can run repeatedly without starting a second watch. The slot is freed by Finish with the
// returned sequence, or by Stop.
std::optional<EventSubscription::Started> EventSubscription::Begin(const Context& ctx,
                                                                   uint64_t version, MonoTime now) {
  std::lock_guard lk(mu_);
  if (ctx.Done() || cancel_) return std::nullopt;
  // The pause binds only the version that earned it: a watch of version 3 that finished at 100 s
  // blocks version 3 until 160 s, while version 4 may start at once.
  if (version == version_ && retry_ && now < *retry_) return std::nullopt;
  CancelableContext w = WithCancel(ctx);
  cancel_ = w.cancel;
  version_ = version;
  ++sequence_;
  return Started{w.ctx, w.cancel, sequence_};
}

void EventSubscription::Finish(uint64_t version, uint64_t sequence, MonoTime now, bool invalidate) {
  std::lock_guard lk(mu_);
  // Stop has already moved the sequence on, so the late Finish of a stopped watch can neither free
  // its successor's slot nor impose a pause on it.
  if (version != version_ || sequence != sequence_) return;
  cancel_.reset();
  retry_ = now + kWatchRetry;
  // Makes callbacks of the ended watch stale at once; without it they stay current until the next
  // Begin or Stop.
  if (invalidate) ++sequence_;
}

// Moves the sequence even when nothing runs, and does so before cancelling, so callbacks are
// already stale when the watch begins to unwind. It sets no pause itself; an earlier one survives
// unless resetRetry is true.
void EventSubscription::Stop(bool resetRetry) {
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lk(mu_);
    cancel = std::exchange(cancel_, std::nullopt);
    ++sequence_;
    if (resetRetry) retry_.reset();
  }
  // The watch's own callbacks (closing its socket) run on this thread, outside mu_.
  if (cancel) (*cancel)();
}

void EventSubscription::ResetRetry() {
  std::lock_guard lk(mu_);
  retry_.reset();
}

bool EventSubscription::Current(uint64_t sequence) const {
  std::lock_guard lk(mu_);
  return sequence == sequence_;
}

bool EventSubscription::Running() const {
  std::lock_guard lk(mu_);
  return cancel_.has_value();
}

void EngineCore::syncPhaseEvents(const Context& ctx) {
  std::unique_lock lk(mu);
  if (ctx.Done() || !client) return;
  // The task captures this shared pointer to keep the source alive behind the raw interface
  // pointers below, even if the engine changes its client while the watch is blocked.
  std::shared_ptr<source::Source> held = client;
  auto* sessions = source::As<source::SessionEventSource>(held.get());
  auto* phases = source::As<source::PhaseEventSource>(held.get());
  if (!sessions && !phases) return;
  const uint64_t version = clientVersion;
  std::optional<EventSubscription::Started> w = phaseEvents.Begin(ctx, version, clock->Monotonic());
  if (!w) return;
  tasks.Go([this, held, sessions, phases, version, w = *w](const Context&) {
    const uint64_t seq = w.sequence;
    auto onPhase = [this, version, seq](const std::string& phase) {
      observePhase(version, seq, phase);
    };
    // The session watch is preferred because it reports lobby changes as well as phases; with the
    // plain phase watch observeLobby is never called.
    if (sessions) {
      (void)sessions->WatchSession(w.ctx, onPhase,
                                   [this, version, seq] { observeLobby(version, seq); });
    } else {
      (void)phases->WatchPhase(w.ctx, onPhase);
    }
    {
      // Locked only after the watch has returned, since its callbacks take the same lock.
      std::unique_lock lk(mu);
      if (version == clientVersion) phaseEvents.Finish(version, seq, clock->Monotonic(), false);
    }
    w.cancel();
  });
}

// Brings the champ-select watch in line with the engine's state: it runs only while the snapshot
// is connected and preparing and no hint names another phase, and any other state stops it.
void EngineCore::syncChampSelectEvents(const Context& ctx) {
  std::unique_lock lk(mu);
  const bool eligible = !ctx.Done() && client && snapshot.connected &&
                        snapshot.stage == kStagePreparing &&
                        (phaseHint.empty() || phaseHint == "ChampSelect");
  if (!eligible) {
    stopChampSelectEventsLocked();
    return;
  }
  std::shared_ptr<source::Source> held = client;
  auto* events = source::As<source::ChampSelectEventSource>(held.get());
  if (!events) return;
  const uint64_t version = clientVersion;
  std::optional<EventSubscription::Started> w = champEvents.Begin(ctx, version, clock->Monotonic());
  if (!w) return;
  tasks.Go([this, held, events, version, w = *w](const Context&) {
    const uint64_t seq = w.sequence;
    (void)events->WatchChampSelect(w.ctx,
                                   [this, version, seq] { observeChampSelect(version, seq); });
    {
      std::unique_lock lk(mu);
      // Invalidates, unlike the phase watcher: champ-select events that arrive after the watch has
      // ended are ignored.
      if (version == clientVersion) champEvents.Finish(version, seq, clock->Monotonic(), true);
    }
    w.cancel();
  });
}

// Acts on a phase ahead of the poll: it stores the hint, stops work the phase has overtaken and
// wakes the run loop, but leaves the snapshot's stage as it is. The comparisons with
// snapshot.stage below therefore still see the stage being left.
void EngineCore::observePhase(uint64_t version, uint64_t sequence, const std::string& phase) {
  std::unique_lock lk(mu);
  if (!client || version != clientVersion || !phaseEvents.Current(sequence)) return;
  // A repeated phase returns before the epoch moves, so it neither wakes the loop nor makes
  // refreshChampSelect drop a read in flight.
  if (phase.empty() || phase == phaseHint) return;
  ++phaseEpoch;
  const std::string_view stage = StageForPhase(phase);
  if (stage != kStageIdle) historyRecovery.Stop();
  phaseHint = phase;
  readiness.Phase(phase, now());
  observeReadyCheckLocked(phase, std::nullopt);
  postGame->Hint(version, phase);
  if (!ActiveMatch(phase)) grouping.Stop();
  // "GameStart" stops scouting even when the snapshot is already in-game. "EndOfGame" on an
  // in-game snapshot does not, though it does stop grouping and the initial match.
  if (stage != snapshot.stage || phase == "GameStart") stopScoutingLocked();
  if (stage != kStageIdle) queries.StopHome();
  if (!ActiveMatch(phase)) stopInitialMatchLocked();
  if (phase != "ChampSelect") {
    observeAnalysisBriefLocked();
    stopChampSelectEventsLocked();
  }
  // Preparation survives only within one stage: "Lobby" to "Matchmaking" on a party snapshot keeps
  // it, "ChampSelect" on the same snapshot stops it.
  if (!PreparationStage(stage) || stage != snapshot.stage) preparation.Stop();
  phaseEvents.Notify();
}

void EngineCore::observeLobby(uint64_t version, uint64_t sequence) {
  std::unique_lock lk(mu);
  if (!client || version != clientVersion || !phaseEvents.Current(sequence)) return;
  if (snapshot.stage != kStageParty) return;
  // The hint can be newer than the snapshot: after a "ChampSelect" hint, a late lobby event is
  // dropped although the snapshot still says party.
  if (!phaseHint.empty() && StageForPhase(phaseHint) != kStageParty) return;
  ++phaseEpoch;
  lobbyWake.Notify();
}

void EngineCore::observeChampSelect(uint64_t version, uint64_t sequence) {
  std::unique_lock lk(mu);
  if (!client || version != clientVersion || !champEvents.Current(sequence)) return;
  if (snapshot.stage != kStagePreparing) return;
  if (!phaseHint.empty() && phaseHint != "ChampSelect") return;
  // A refresh that copied the earlier epoch will discard its roster, as this event may have made
  // it outdated.
  ++champEpoch;
  champEvents.Notify();
}

// Reads the roster without holding the engine's lock: it copies the versions and epochs first,
// then publishes only if they still match afterwards. A result that lost the race is dropped
// silently.
void EngineCore::refreshChampSelect(const Context& ctx) {
  std::shared_ptr<source::Source> held;
  uint64_t version, generation, epoch, phaseEp;
  source::SessionMetadata previous;
  bool eligible;
  {
    std::shared_lock lk(mu);
    held = client;
    version = clientVersion;
    generation = snapshot.generation;
    epoch = champEpoch;
    phaseEp = phaseEpoch;
    previous = selectionModeLocked(kStagePreparing);
    eligible = snapshot.connected && snapshot.stage == kStagePreparing &&
               (phaseHint.empty() || phaseHint == "ChampSelect");
  }
  if (!held || !eligible) return;
  // One time limit covers both the phase read and the roster read.
  CancelableContext req = WithTimeout(ctx, kPollTimeout);
  Result<std::string> phase = held->Phase(req.ctx);
  if (!phase.ok()) {
    req.cancel();
    return;
  }
  if (*phase != "ChampSelect") {
    std::unique_lock lk(mu);
    // The stage is not switched here, only the run loop woken to deal with it. The epoch check
    // keeps an outdated answer from stopping work that a newer phase event allows.
    if (version == clientVersion && phaseEp == phaseEpoch) {
      stopChampSelectEventsLocked();
      preparation.Stop();
      phaseEvents.Notify();
    }
    req.cancel();
    return;
  }
  {
    std::shared_lock lk(mu);
    if (version != clientVersion || phaseEp != phaseEpoch || generation != snapshot.generation ||
        snapshot.stage != kStagePreparing) {
      lk.unlock();
      req.cancel();
      return;
    }
  }
  StageRoster read = ReadStageRoster(req.ctx, *held, kStagePreparing, previous);
  req.cancel();
  std::unique_lock lk(mu);
  // A failed or empty read also ends here, leaving the published rows in place.
  if (version != clientVersion || generation != snapshot.generation || epoch != champEpoch ||
      phaseEp != phaseEpoch || snapshot.stage != kStagePreparing || read.err || read.rows.empty()) {
    return;
  }
  std::vector<core::Participant> rows = RosterForConnection(std::move(read.rows), version);
  int64_t gameId = read.gameId;
  // An id of 0 means the read gave none. With 42 in the snapshot and no new selection it stays 42,
  // so the gap alone does not force a replacement below.
  if (gameId == 0 && !newSelectionLocked(read.metadata)) gameId = snapshot.gameId;
  const bool modeChanged =
      updateSessionLocked(kStagePreparing, gameId, read.metadata, true, Error{});
  // A new game or roster replaces the rows; a change of mode alone keeps them and republishes
  // under a new generation; otherwise nothing is published.
  if (gameId != snapshot.gameId || RosterChanged(snapshot.participants, rows)) {
    replaceLocked(kStagePreparing, "ChampSelect", gameId, std::move(rows), "");
  } else if (modeChanged) {
    ++snapshot.generation;
    snapshot.updatedAt = now();
    publishLocked();
  }
}

}  // namespace mq::engine
