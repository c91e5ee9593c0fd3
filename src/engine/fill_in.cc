// The in-game initial fill-in: its state and the worker that, once per game, fills in the
// histories, names and profiles the frozen roster still lacks. Reads run without the engine's
// lock, the phase check and the history through the one request slot as automatic requests
// that any user request interrupts; every result is applied under the write lock only while
// the fill-in is still valid for its connection and game.
#include <algorithm>

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "core/match_stats.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {

namespace ae = apperrors;

// ---- state ----

void InitialMatchPreparation::SetParent(const Context& ctx) {
  std::unique_lock lk(mu_);
  parent_ = ctx;
}

std::optional<Context> InitialMatchPreparation::ParentContext() const {
  std::shared_lock lk(mu_);
  return parent_;
}

int64_t InitialMatchPreparation::Game() const {
  std::shared_lock lk(mu_);
  return gameId_;
}

// Only closes the game and signals the worker, without waiting for it. The token stays the same,
// so the worker's own Finish still matches and drops the handle.
std::pair<uint64_t, bool> InitialMatchPreparation::Stop() {
  std::unique_lock lk(mu_);
  if (cancel_) (*cancel_)();
  eligible_ = false;
  return {version_, cancel_.has_value()};
}

void InitialMatchPreparation::EnterGame(int64_t gameId, uint64_t version) {
  std::unique_lock lk(mu_);
  // Only the game id is compared, so a repeated call for the current game cannot reopen it once it
  // is claimed or closed.
  if (gameId == gameId_) return;
  ++token_;
  gameId_ = gameId;
  version_ = version;
  eligible_ = true;
  started_ = false;
}

// The token tells apart two entries into the same game. Entering games 7, 8 and 7 again gives
// tokens 1, 2 and 3, so a scope from the first entry fails here although its game id fits.
bool InitialMatchPreparation::matchesLocked(const InitialMatchScope& scope) const {
  return scope.version == version_ && scope.gameId == gameId_ && scope.token == token_;
}

// The test and the setting of started_ share one exclusive lock, so of two callers for the same
// game only one gets a scope.
std::optional<InitialMatchScope> InitialMatchPreparation::Claim(uint64_t version, int64_t gameId) {
  std::unique_lock lk(mu_);
  if (!eligible_ || started_ || version != version_ || gameId != gameId_) return std::nullopt;
  started_ = true;
  return InitialMatchScope{version_, gameId_, token_};
}

std::optional<CancelableContext> InitialMatchPreparation::Begin(const InitialMatchScope& scope) {
  std::unique_lock lk(mu_);
  if (!matchesLocked(scope) || !eligible_ || !started_ || !parent_) return std::nullopt;
  CancelableContext c = WithTimeout(*parent_, kFillInWindow);
  // Stored so that Stop and Finish can cancel a worker that holds only its own copy of the
  // context.
  cancel_ = c.cancel;
  return c;
}

void InitialMatchPreparation::Empty(const InitialMatchScope& scope) {
  std::unique_lock lk(mu_);
  if (matchesLocked(scope)) eligible_ = false;
}

// Stop leaves cancel_ stored, so eligible_ is what makes a stopped fill-in invalid at once, before
// its worker has returned.
bool InitialMatchPreparation::Valid(uint64_t version, int64_t gameId) const {
  std::shared_lock lk(mu_);
  return eligible_ && cancel_ && version == version_ && gameId == gameId_;
}

bool InitialMatchPreparation::Running(int64_t gameId) const {
  std::shared_lock lk(mu_);
  return cancel_ && eligible_ && gameId == gameId_;
}

bool InitialMatchPreparation::HasTask() const {
  std::shared_lock lk(mu_);
  return cancel_.has_value();
}

bool InitialMatchPreparation::Finish(const InitialMatchScope& scope) {
  std::unique_lock lk(mu_);
  if (!matchesLocked(scope)) return false;
  if (cancel_) (*cancel_)();
  cancel_.reset();
  eligible_ = false;
  return true;
}

// ---- engine ----

namespace {

bool usableFresh(const core::Participant& p, WallTime now) {
  return UsableHistory(p) && FreshHistory(p, now);
}

// The pointer goes into the vector itself: use it only under the engine's lock and before the rows
// change. Matching the version keeps a result from landing on another connection's row.
core::Participant* rowOf(std::vector<core::Participant>& rows, const std::string& puuid,
                         uint64_t version) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const core::Participant& p) {
    return p.puuid == puuid && p.connectionId == version;
  });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace

// May be called repeatedly during a game. The early returns before the claim leave the game open
// for a later call; the claim lets just one call through.
void EngineCore::startInitialMatchLocked() {
  const std::optional<Context> parent = initialMatch.ParentContext();
  if (!parent || parent->Done() || !client || !snapshot.connected) return;
  if (!ActiveMatch(snapshot.phase) || snapshot.gameId == 0) return;
  if (!phaseHint.empty() && !ActiveMatch(phaseHint)) return;
  if (initialMatch.Game() != snapshot.gameId) {
    // Must come before EnterGame: Stop returns the old game's version, which is needed to release
    // its loading rows, and would close the new game if called after.
    stopInitialMatchLocked();
    initialMatch.EnterGame(snapshot.gameId, clientVersion);
  }
  // The game has not begun yet.
  if (snapshot.phase == "GameStart") return;
  // An incomplete roster is worth waiting for only while attempts remain; after that the fill-in
  // starts with the players there are.
  if (!CompleteRoster(snapshot.participants) && roster.View().attempts < kRosterAttempts) return;
  const std::optional<InitialMatchScope> scope = initialMatch.Claim(clientVersion, snapshot.gameId);
  if (!scope) return;

  // This also changes the snapshot: reused histories are applied and rows to be read turn to
  // loading, so each path below has to publish.
  auto [targets, identities] = initialMatchTargetsLocked(scope->version);
  if (targets.empty()) {
    initialMatch.Empty(*scope);
    snapshot.message = std::string(identities ? kFillInReused : kFillInNoIdentity);
    snapshot.updatedAt = now();
    publishLocked();
    return;
  }
  std::optional<CancelableContext> run = initialMatch.Begin(*scope);
  const std::shared_ptr<source::Source> source = client;
  // The worker gets its own copies of the source and targets, so it can read them without the
  // engine's lock. A failed Begin counts as not started, like a refused task.
  const bool started =
      run && tasks.Go([this, run = *run, scope = *scope, source, targets](const Context& task) {
        // The engine's own shutdown ends the worker too.
        OnDoneRegistration stop = task.OnDone([cancel = run.cancel] { cancel(); });
        prepareInitialMatch(run.ctx, scope.version, scope.gameId, scope.token, source, targets);
        run.cancel();
      });
  if (!started) {
    // No worker (the engine is shutting down): the claimed rows must not stay "loading".
    initialMatch.Finish(*scope);
    for (core::Participant& p : snapshot.participants) {
      if (p.historyState != core::kHistoryLoading) continue;
      p.historyState = std::string(core::kHistoryPending);
      p.error = std::string(kFillInRowStopped);
    }
  } else {
    // The caller still holds the engine's lock, which the worker needs in order to finish, so this
    // message cannot overwrite the finished one.
    snapshot.message = std::string(kFillInRunning);
  }
  snapshot.updatedAt = now();
  publishLocked();
}

// Rows are released here because the worker's own finish leaves them alone once the game or
// connection has changed. Publishing is left to the caller.
void EngineCore::stopInitialMatchLocked() {
  const auto [version, hadTask] = initialMatch.Stop();
  if (!hadTask) return;
  for (core::Participant& p : snapshot.participants) {
    if (p.connectionId != version || p.historyState != core::kHistoryLoading) continue;
    p.historyState = std::string(core::kHistoryPending);
    p.error = std::string(kFillInRowStopped);
  }
}

// Returns copies of the rows that still need work, and whether any known identity was seen. Ten
// known rows with five complete give five targets and true; ten complete give none and true, which
// reads as reused; no known row gives none and false.
std::pair<std::vector<core::Participant>, bool> EngineCore::initialMatchTargetsLocked(
    uint64_t version) {
  std::vector<core::Participant> targets;
  bool identities = false;
  const WallTime t = now();
  for (core::Participant& row : snapshot.participants) {
    if (!core::IsKnownPUUID(row.puuid) || targets.size() >= kFillInTargets) continue;
    identities = true;
    if (std::optional<core::Participant> entry = players.Player(row.puuid);
        entry && entry->connectionId == version && usableFresh(*entry, t)) {
      core::ApplyHistory(row, core::HistoryResult{entry->history, entry->historyMeta}, t);
      if (core::IsPlaceholderName(row.displayName) &&
          !core::IsPlaceholderName(entry->displayName)) {
        row.displayName = entry->displayName;
      }
    }
    const bool historyDone = usableFresh(row, t);
    // A row with a fresh history but no usable name or profile is still a target. It is not marked
    // loading, and the worker skips its history read.
    if (historyDone && !core::IsPlaceholderName(row.displayName) &&
        !needsAutomaticProfileLocked(row)) {
      continue;
    }
    if (!historyDone) {
      row.historyState = std::string(core::kHistoryLoading);
      row.error.clear();
    }
    targets.push_back(row);
  }
  return {std::move(targets), identities};
}

bool EngineCore::initialMatchValidLocked(uint64_t version, int64_t gameId) const {
  return initialMatch.Valid(version, gameId) && client && version == clientVersion &&
         snapshot.connected && snapshot.gameId == gameId && ActiveMatch(snapshot.phase) &&
         (phaseHint.empty() || ActiveMatch(phaseHint));
}

bool EngineCore::initialMatchValid(uint64_t version, int64_t gameId) const {
  std::shared_lock lk(mu);
  return initialMatchValidLocked(version, gameId);
}

// Runs in two passes, so that optional profiles do not delay names and histories. A failed history
// read moves on to the next target, while a failed phase check ends the whole run.
void EngineCore::prepareInitialMatch(const Context& ctx, uint64_t version, int64_t gameId,
                                     uint64_t token, const std::shared_ptr<source::Source>& source,
                                     const std::vector<core::Participant>& targets) {
  struct FinishOnExit {
    EngineCore& e;
    uint64_t version;
    int64_t gameId;
    uint64_t token;
    // Covers every return below. The locks taken in the loop belong to inner scopes and are
    // released first, so finishInitialMatch can take the same mutex.
    ~FinishOnExit() { e.finishInitialMatch(version, gameId, token); }
  } finish{*this, version, gameId, token};
  auto stopped = [&] { return ctx.Done() || !initialMatchValid(version, gameId); };

  for (const core::Participant& target : targets) {
    if (stopped()) return;
    CancelableContext check = WithTimeout(ctx, kFillInPhaseTimeout);
    Result<std::string> phase = source->Phase(check.ctx);
    check.cancel();
    // The game is over or the client cannot tell: no profile step either.
    if (!phase.ok() || !ActiveMatch(*phase)) return;
    if (stopped()) return;
    resolvePlayerName(ctx, source, version, target, false);

    std::optional<core::Participant> row;
    {
      std::unique_lock lk(mu);
      if (core::Participant* p = rowOf(snapshot.participants, target.puuid, version)) {
        // The player may have been cached since the targets were chosen, so the cache is checked
        // again before a read is spent.
        if (std::optional<core::Participant> entry = players.Player(target.puuid);
            entry && entry->connectionId == version && usableFresh(*entry, now())) {
          core::ApplyHistory(*p, core::HistoryResult{entry->history, entry->historyMeta}, now());
          snapshot.updatedAt = now();
          publishLocked();
        }
        row = *p;
      }
    }
    // The row is gone if the player left the roster or the connection changed.
    if (!row || usableFresh(*row, now())) continue;
    if (stopped()) return;

    // Ten targets using the full 2 s check and 4 s read would need 60 s, so the 45 s window can
    // close before the last one.
    CancelableContext read = WithTimeout(ctx, kFillInHistoryTimeout);
    Result<core::HistoryResult> history =
        scheduler.History(read.ctx, HistoryKey(version, target.puuid), false,
                          [&](const Context& rctx) -> Result<core::HistoryResult> {
                            // Time may pass before the scheduler runs this, so validity is checked
                            // again just before the read.
                            if (!initialMatchValid(version, gameId)) return Canceled();
                            return source->History(rctx, target.puuid);
                          });
    read.cancel();
    if (ctx.Done()) return;

    std::unique_lock lk(mu);
    // Checked under the same lock as the write below, so the game cannot change between the two.
    if (!initialMatchValidLocked(version, gameId)) return;
    core::Participant* p = rowOf(snapshot.participants, target.puuid, version);
    // A fresh history that arrived by another path during the read is kept; neither this result
    // nor its failure replaces it.
    if (p && !usableFresh(*p, now())) {
      if (history.ok()) {
        core::ApplyHistory(*p, *history, now());
        cachePlayerLocked(*p);
      } else {
        // An interruption by a user request is recorded like any failure: one try per game.
        p->historyState = std::string(core::kHistoryFailed);
        p->error = ae::UserMessage(history.error(), ae::kDataUnavailable);
      }
    }
    snapshot.updatedAt = now();
    publishLocked();
  }

  for (const core::Participant& target : targets) {
    if (stopped()) return;
    // The predicate is the Locked form and must be called with the engine's lock held.
    prepareOptionalProfile(ctx, source, target, [this, version, gameId] {
      return initialMatchValidLocked(version, gameId);
    });
  }
}

void EngineCore::finishInitialMatch(uint64_t version, int64_t gameId, uint64_t token) {
  std::unique_lock lk(mu);
  // Finish comes first so that the handle is dropped even when the game is over. If another game
  // was entered, the snapshot is left to it.
  if (!initialMatch.Finish(InitialMatchScope{version, gameId, token})) return;
  if (version != clientVersion || !snapshot.connected || snapshot.gameId != gameId ||
      !ActiveMatch(snapshot.phase)) {
    return;
  }
  // Rows the worker never reached are still loading. If the window closes after seven of ten
  // reads, the other three become pending, while failed rows keep their error.
  for (core::Participant& p : snapshot.participants) {
    if (p.historyState != core::kHistoryLoading) continue;
    p.historyState = std::string(core::kHistoryPending);
    p.error = std::string(kFillInRowFinished);
  }
  snapshot.message = std::string(kFillInFinished);
  snapshot.updatedAt = now();
  publishLocked();
}

}  // namespace mq::engine
