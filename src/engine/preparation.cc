// The pre-game preparation: its state (the window, the token and the per-player claims) and
// the worker that reads names, histories and then profiles for the rows of a lobby or champ
// select. Reads run without the engine's lock, each through the one request slot as an
// automatic request; every result is applied under the write lock only while the token and
// the stage still hold.
#include <algorithm>

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "core/match_stats.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {

namespace ae = apperrors;

// A stale mark overrides usable and fresh data, so such a row still counts as needing a read in
// needsHistoryLocked.
bool SettledHistory(const core::Participant& p, WallTime now) {
  return UsableHistory(p) && FreshHistory(p, now) && !p.stale;
}

// ---- state ----

void PreparationState::Stop() {
  // Cancels the worker's context but leaves the token and running_ alone, so the worker still ends
  // through Finish with a valid token.
  std::unique_lock lk(mu_);
  if (cancel_) (*cancel_)();
}

// Needs mu_ held exclusively. Advancing the token makes later claims and Finish calls from the old
// worker fail, which is why running_ can drop here at once: a new worker may begin while the old
// one is still unwinding. Clearing the deadline lets the next Begin open a new window.
void PreparationState::resetLocked() {
  if (cancel_) (*cancel_)();
  ++token_;
  running_ = false;
  deadline_.reset();
  retryAt_.reset();
}

// Each emplace replaces the map with an empty one, so every player gets a full set of attempts
// again. The preferred key survives.
void PreparationState::Reset() {
  std::unique_lock lk(mu_);
  resetLocked();
  attempts_.emplace();
  profiles_.emplace();
  names_.emplace();
}

void PreparationState::Invalidate() {
  std::unique_lock lk(mu_);
  resetLocked();
  cancel_.reset();
  attempts_.reset();
  profiles_.reset();
  names_.reset();
}

void PreparationState::ForgetCancel() {
  std::unique_lock lk(mu_);
  cancel_.reset();
}

// Moves the window's end and keeps existing claims, so spent attempts stay spent. A worker already
// running keeps the context deadline it was started with; the later end applies from the next
// Begin.
void PreparationState::Extend(WallTime now) {
  std::unique_lock lk(mu_);
  deadline_ = now + kPreparationWindow;
  if (!attempts_) attempts_.emplace();
  if (!profiles_) profiles_.emplace();
}

// NextHistory reads this at each step, so a running worker follows the new preference from its
// next row. An empty key means no preference.
void PreparationState::Prioritize(std::string key) {
  std::unique_lock lk(mu_);
  preferred_ = std::move(key);
}

bool PreparationState::Current(uint64_t token) const {
  std::shared_lock lk(mu_);
  return token == token_;
}

// Attempts are counted when claimed, not when a read succeeds, so a row whose reads keep failing
// drops out once its count reaches kPreparationAttempts.
bool PreparationState::needsHistoryLocked(const core::Participant& row, WallTime now) const {
  if (SettledHistory(row, now)) return false;
  if (!attempts_) return true;
  auto it = attempts_->find(row.puuid);
  return it == attempts_->end() || it->second < kPreparationAttempts;
}

// The map's size is the number of different players claimed, which caps profiles for the whole
// window, whatever the outcome of each read.
bool PreparationState::needsProfileLocked(const std::string& puuid) const {
  if (!profiles_) return true;
  return profiles_->size() < kPreparationProfiles && !profiles_->contains(puuid);
}

// Starts at most one worker at a time, and only if some row has work left. An empty Started means
// nothing was begun. The current token is handed out without advancing it, so successive workers
// in one window share it and the claims made under it.
PreparationState::Started PreparationState::Begin(const std::vector<core::Participant>& rows,
                                                  uint64_t version,
                                                  const std::vector<bool>& profileEligible,
                                                  WallTime now, const Context& base) {
  std::unique_lock lk(mu_);
  if (running_ || (retryAt_ && now < *retryAt_)) return {};
  // The window opens on the first call and is not renewed here: once the deadline has passed,
  // Begin refuses until a reset or Extend.
  if (!deadline_) {
    deadline_ = now + kPreparationWindow;
    attempts_.emplace();
    profiles_.emplace();
    names_.emplace();
  }
  if (now >= *deadline_) return {};
  for (size_t i = 0; i < rows.size(); ++i) {
    const core::Participant& row = rows[i];
    if (row.connectionId != version || !core::IsKnownPUUID(row.puuid)) continue;
    // A row beyond the end of the eligibility list counts as not eligible.
    const bool profile =
        i < profileEligible.size() && profileEligible[i] && needsProfileLocked(row.puuid);
    if (!profile && !needsHistoryLocked(row, now)) continue;
    // The window's own deadline, independent of any other context.
    CancelableContext c = WithDeadline(base, *deadline_);
    cancel_ = c.cancel;
    running_ = true;
    return Started{c.ctx, c.cancel, token_, true};
  }
  return {};
}

// Picks the row with the fewest attempts, then the preferred one, then roster order. With A tried
// once and B and C untried, C preferred, the order is C, B, A; if A were preferred it would still
// come last. An empty puuid in the result means no history is left to read.
core::Participant PreparationState::NextHistory(const std::vector<core::Participant>& rows,
                                                uint64_t version, WallTime now) const {
  std::shared_lock lk(mu_);
  auto attemptsOf = [&](const core::Participant& p) {
    if (!attempts_) return 0;
    auto it = attempts_->find(p.puuid);
    return it == attempts_->end() ? 0 : it->second;
  };
  // The order is worked out on indexes: the rows carry their match lists, and copying every
  // one of them for each step cost more than the step's own bookkeeping.
  std::vector<size_t> order(rows.size());
  // Starting from roster order matters because the stable sort keeps it for ties.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
    const core::Participant& a = rows[ia];
    const core::Participant& b = rows[ib];
    const int na = attemptsOf(a), nb = attemptsOf(b);
    if (na != nb) return na < nb;
    const bool pa = !preferred_.empty() && a.key == preferred_;
    const bool pb = !preferred_.empty() && b.key == preferred_;
    return pa && !pb;
  });
  for (size_t i : order) {
    const core::Participant& row = rows[i];
    if (row.connectionId == version && core::IsKnownPUUID(row.puuid) &&
        needsHistoryLocked(row, now)) {
      return row;
    }
  }
  return {};
}

// Counts the attempt before the read starts. False means the token was superseded and the worker
// must stop.
bool PreparationState::ClaimHistory(uint64_t token, const std::string& puuid) {
  std::unique_lock lk(mu_);
  if (token != token_) return false;
  if (!attempts_) attempts_.emplace();
  ++(*attempts_)[puuid];
  return true;
}

// Records the player before the profile is read, so the same one is not offered twice in a window.
// The eligibility list must match rows index by index.
core::Participant PreparationState::ClaimProfile(uint64_t token,
                                                 const std::vector<core::Participant>& rows,
                                                 const std::vector<bool>& eligible) {
  std::unique_lock lk(mu_);
  if (token != token_) return {};
  for (size_t i = 0; i < rows.size() && i < eligible.size(); ++i) {
    if (!eligible[i] || !needsProfileLocked(rows[i].puuid)) continue;
    if (!profiles_) profiles_.emplace();
    (*profiles_)[rows[i].puuid] = true;
    return rows[i];
  }
  return {};
}

// True for the first claim of a player only. The history and profile steps share these claims, so
// a name one of them has tried is not requested again by the other, even if the read failed.
bool PreparationState::ClaimName(uint64_t token, const std::string& puuid) {
  std::unique_lock lk(mu_);
  if (token != token_) return false;
  if (!names_) names_.emplace();
  return names_->emplace(puuid, true).second;
}

// Begin refuses until this time has passed, which keeps a failing phase check from restarting the
// worker at once.
void PreparationState::RetryAfterPhaseFailure(uint64_t token, WallTime now) {
  std::unique_lock lk(mu_);
  if (token == token_) retryAt_ = now + kPreparationPhasePause;
}

// Undoes one ClaimHistory. The token check keeps an old worker from lowering a count that belongs
// to a newer preparation.
void PreparationState::RefundHistory(uint64_t token, const std::string& puuid) {
  std::unique_lock lk(mu_);
  if (token != token_ || !attempts_) return;
  auto it = attempts_->find(puuid);
  if (it != attempts_->end() && it->second > 0) --it->second;
}

// A superseded worker gets false and leaves running_ alone, since the flag may by then describe
// its successor.
bool PreparationState::Finish(uint64_t token) {
  std::unique_lock lk(mu_);
  if (token != token_) return false;
  running_ = false;
  return true;
}

int PreparationState::Attempts(const std::string& puuid) const {
  std::shared_lock lk(mu_);
  if (!attempts_) return 0;
  auto it = attempts_->find(puuid);
  return it == attempts_->end() ? 0 : it->second;
}

bool PreparationState::Running() const {
  std::shared_lock lk(mu_);
  return running_;
}

// ---- worker ----

void EngineCore::startPreparationLocked() {
  // Runs with the engine's lock held, as it reads the snapshot and the client together.
  if (!PreparationStage(snapshot.stage) || !client) return;
  // A phase hint that already points to another stage means the snapshot is about to be outdated,
  // so no worker is started for it.
  if (!phaseHint.empty() && StageForPhase(phaseHint) != snapshot.stage) return;
  const std::vector<bool> eligible = preparationProfilesLocked();
  PreparationState::Started s = preparation.Begin(snapshot.participants, clientVersion, eligible,
                                                  now(), Context::Background(clock));
  if (!s.started) return;
  // The worker keeps its own source and version, and later steps compare that version with the
  // engine's to notice a changed connection.
  const std::shared_ptr<source::Source> source = client;
  const uint64_t version = clientVersion;
  const bool started = tasks.Go([this, s, source, version](const Context& task) {
    // The engine's own shutdown ends the worker too.
    OnDoneRegistration stop = task.OnDone([cancel = s.cancel] { cancel(); });
    prepare(s.ctx, s.token, source, version);
    s.cancel();
  });
  // Begin has already set running_. Without Finish here, later calls would be refused as if a
  // worker were still active.
  if (!started) {
    s.cancel();
    preparation.Finish(s.token);
  }
}

void EngineCore::prepare(const Context& ctx, uint64_t token,
                         const std::shared_ptr<source::Source>& source, uint64_t version) {
  // Each pass handles one row and chooses afresh, so roster changes and a new preference take
  // effect between reads.
  while (!ctx.Done()) {
    auto [row, stage, go] = nextPreparedHistory(token, version);
    if (!go) break;
    // Every history first; after each profile the histories are looked at again.
    const bool more = row.puuid.empty()
                          ? prepareNextProfile(ctx, token, source, version, stage)
                          : prepareHistory(ctx, token, source, version, stage, row);
    if (!more) break;
  }
  finishPreparation(token);
}

std::tuple<core::Participant, std::string, bool> EngineCore::nextPreparedHistory(uint64_t token,
                                                                               uint64_t version) {
  // The preparation's lock is taken inside the engine's, never the other way round.
  std::shared_lock lk(mu);
  if (!preparation.Current(token) || version != clientVersion ||
      !PreparationStage(snapshot.stage)) {
    return {core::Participant{}, std::string{}, false};
  }
  // Row and stage are copied under one lock and so belong together. An empty row with go set means
  // the histories are done and profiles may follow.
  return {preparation.NextHistory(snapshot.participants, version, now()), snapshot.stage, true};
}

// True lets the worker go on to another row, even after a failed read; false ends it. Must be
// called without the engine's lock, which it takes in short sections around the reads.
bool EngineCore::prepareHistory(const Context& ctx, uint64_t token,
                                const std::shared_ptr<source::Source>& source, uint64_t version,
                                const std::string& stage, const core::Participant& row) {
  const std::string& puuid = row.puuid;
  std::optional<core::Participant> cached;
  {
    std::unique_lock lk(mu);
    if (!preparation.ClaimHistory(token, puuid)) return false;
    // The cached entry must come from the same connection; one from an earlier version is ignored
    // even if its history is fresh.
    if (std::optional<core::Participant> entry = players.Player(puuid);
        entry && entry->connectionId == version && UsableHistory(*entry) &&
        FreshHistory(*entry, now())) {
      cached = std::move(entry);
    }
  }
  // Applied after the lock above is released, because updatePrepared takes the same lock itself.
  if (cached) {
    updatePrepared(token, puuid, [&](core::Participant& p) {
      if (core::IsPlaceholderName(p.displayName) && !core::IsPlaceholderName(cached->displayName)) {
        p.displayName = cached->displayName;
      }
      core::ApplyHistory(p, core::HistoryResult{cached->history, cached->historyMeta}, now());
    });
    return true;
  }
  // Shows the row as loading while the reads run. If the worker stops before a result is applied,
  // finishPreparation turns this state back to pending.
  updatePrepared(token, puuid, [](core::Participant& p) {
    p.historyState = std::string(core::kHistoryLoading);
    p.error.clear();
  });
  // The '#' test comes first so that a row with a full name does not use up its name claim. A
  // failed name read does not hold up the history.
  if (row.displayName.find('#') == std::string::npos && preparation.ClaimName(token, puuid)) {
    CancelableContext read = WithTimeout(ctx, kPreparationNameTimeout);
    Result<std::string> name = loadName(read.ctx, source, puuid, version, false);
    read.cancel();
    if (name.ok() && !name->empty()) {
      updatePrepared(token, puuid, [&](core::Participant& p) { p.displayName = *name; });
    }
  }
  // Asks the client itself, since the stage in the snapshot may lag behind a game that has just
  // started. A failed or different answer ends this worker and pauses the next start.
  CancelableContext check = WithTimeout(ctx, kPreparationPhaseTimeout);
  Result<std::string> phase = source->Phase(check.ctx);
  check.cancel();
  if (!phase.ok() || StageForPhase(*phase) != stage || ctx.Done()) {
    std::unique_lock lk(mu);
    preparation.RetryAfterPhaseFailure(token, now());
    return false;
  }
  CancelableContext read = WithTimeout(ctx, kPreparationHistoryTimeout);
  Result<core::HistoryResult> history = scheduler.History(
      read.ctx, HistoryKey(version, puuid), false,
      [&](const Context& rctx) -> Result<core::HistoryResult> {
        // Checked when the scheduler runs the read, as the connection may have changed since the
        // row was chosen.
        if (!queryCurrent(version)) return source::ErrNotConnected();
        return source->History(rctx, puuid);
      });
  read.cancel();
  if (history.ok()) {
    updatePrepared(token, puuid,
                   [&](core::Participant& p) { core::ApplyHistory(p, *history, now()); });
  } else if (Is(history.error(), ErrorKind::kCanceled) && !ctx.Done()) {
    // A user request took the slot: not a failure, and the attempt does not count.
    {
      std::unique_lock lk(mu);
      preparation.RefundHistory(token, puuid);
    }
    updatePrepared(token, puuid, [](core::Participant& p) {
      p.historyState = std::string(core::kHistoryPending);
      p.error.clear();
    });
  } else {
    // The attempt stays counted, so the row now sorts behind rows with fewer attempts and is
    // retried until its limit.
    const std::string message = ae::UserMessage(history.error(), ae::kDataUnavailable);
    updatePrepared(token, puuid, [&](core::Participant& p) {
      p.historyState = std::string(core::kHistoryFailed);
      p.error = message;
    });
  }
  return true;
}

bool EngineCore::prepareNextProfile(const Context& ctx, uint64_t token,
                                    const std::shared_ptr<source::Source>& source,
                                    uint64_t version, const std::string& stage) {
  core::Participant row;
  {
    // The stage was read under an earlier lock, so it is checked again here, together with the
    // token and version, before a profile is claimed.
    std::unique_lock lk(mu);
    if (!preparation.Current(token) || version != clientVersion || snapshot.stage != stage ||
        ctx.Done()) {
      return false;
    }
    row = preparation.ClaimProfile(token, snapshot.participants, preparationProfilesLocked());
  }
  // No history and no profile left: this ends the worker's loop.
  if (row.puuid.empty()) return false;
  if (preparation.ClaimName(token, row.puuid)) {
    row = resolvePlayerName(ctx, source, version, std::move(row), false);
  }
  // The condition reads engine state without locking, so it has to be called with the engine's
  // lock held. It captures by value and compares against the state at the time of the call.
  prepareOptionalProfile(ctx, source, row, [this, token, version, stage] {
    return client && version == clientVersion && preparation.Current(token) &&
           snapshot.stage == stage && (phaseHint.empty() || StageForPhase(phaseHint) == stage);
  });
  return true;
}

// Finds the row by puuid because the roster may have been replaced or reordered during the read; a
// player who has left is skipped. The edit runs under the write lock, so it must not take that
// lock itself.
void EngineCore::updatePrepared(uint64_t token, const std::string& puuid,
                                const std::function<void(core::Participant&)>& edit) {
  std::unique_lock lk(mu);
  if (!preparation.Current(token) || !PreparationStage(snapshot.stage)) return;
  auto it = std::find_if(snapshot.participants.begin(), snapshot.participants.end(),
                         [&](const core::Participant& p) { return p.puuid == puuid; });
  if (it == snapshot.participants.end()) return;
  edit(*it);
  // Rows with neither a usable history nor a profile are not cached, so a mere loading or failed
  // state does not enter the cache by itself.
  if (UsableHistory(*it) || it->profile) cachePlayerLocked(*it);
  snapshot.updatedAt = now();
  publishLocked();
}

void EngineCore::finishPreparation(uint64_t token) {
  std::unique_lock lk(mu);
  // A superseded worker must not touch the rows, whose loading marks may belong to the next one.
  if (!preparation.Finish(token)) return;
  bool changed = false;
  for (core::Participant& p : snapshot.participants) {
    // Covers rows left mid-read, for example when the phase check ended the worker after the row
    // was marked loading.
    if (p.historyState != core::kHistoryLoading) continue;
    p.historyState = std::string(core::kHistoryPending);
    p.error = std::string(kPreparationPaused);
    changed = true;
  }
  if (!changed) return;
  snapshot.updatedAt = now();
  publishLocked();
}

}  // namespace mq::engine
