// One poll and its commit, the in-game roster discovery, the roster rules and the user's
// manual roster refresh. poll runs only on the run loop's task; the reads are made without
// the engine's lock and committed under it after the validity counters are tested.
#include <mutex>

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "core/identity.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {

// Test and update happen under one lock, so two callers cannot both claim the same interval. The
// first claim passes because no look-up time is stored yet.
bool ClientDiscovery::Claim(MonoTime now) {
  std::lock_guard lk(mu_);
  if (lastLookup_ && now - *lastLookup_ < kLookupInterval) return false;
  lastLookup_ = now;
  return true;
}

Result<std::shared_ptr<source::Source>> ClientDiscovery::Find() const {
  // Without a discovery function the result is a success holding null, which poll reports as a
  // client that is not running.
  if (!discover_) return std::shared_ptr<source::Source>();
  return discover_();
}

RosterReadiness RosterDiscovery::View() const {
  std::shared_lock lk(mu_);
  return state_;
}

void RosterDiscovery::Reset() {
  std::unique_lock lk(mu_);
  state_ = {};
}

void RosterDiscovery::MarkComplete() {
  std::unique_lock lk(mu_);
  state_.complete = true;
}

// Decides whether this poll reads the in-game roster, and spends one attempt when it says yes.
// Reads stop once the roster is complete or kRosterAttempts are used up.
bool RosterDiscovery::Observe(const std::string& phase, const std::string& previous,
                              std::string_view stage) {
  std::unique_lock lk(mu_);
  if (!ActiveMatch(phase)) {
    if (stage != kStageInGame) state_ = {};
    return false;
  }
  // A fresh budget is given on entering a match, on reaching GameStart, and on moving from
  // GameStart to InProgress with the roster still incomplete. Staying in InProgress gives none, so
  // a roster that cannot be completed is not read forever.
  if (!ActiveMatch(previous) || (phase == "GameStart" && previous != "GameStart") ||
      (phase == "InProgress" && previous == "GameStart" && !state_.complete)) {
    state_ = {};
  }
  if (state_.complete || state_.attempts >= kRosterAttempts) return false;
  ++state_.attempts;
  return true;
}

void RosterDiscovery::Refreshed(const std::string& phase, const std::string& previous,
                                int64_t gameId, int64_t previousGameId) {
  std::unique_lock lk(mu_);
  if (ActiveMatch(phase) &&
      (!ActiveMatch(previous) || (phase == "GameStart" && previous != "GameStart") ||
       (gameId != 0 && gameId != previousGameId))) {
    state_ = {};
  }
  // The refresh is about to store InProgress in the snapshot, so the next Observe no longer sees
  // the change from GameStart; the attempts are therefore given back here.
  if (phase == "InProgress" && previous == "GameStart" && !state_.complete) state_.attempts = 0;
}

namespace {
int known(const std::vector<core::Participant>& rows) {
  int n = 0;
  for (const core::Participant& p : rows) n += core::IsKnownPUUID(p.puuid) ? 1 : 0;
  return n;
}
}  // namespace

bool CompleteRoster(const std::vector<core::Participant>& rows) {
  // Ten rows with nine known PUUIDs are incomplete, and so is an empty roster.
  return rows.size() >= 10 && known(rows) == int(rows.size());
}

bool RosterImproves(const std::vector<core::Participant>& old,
                    const std::vector<core::Participant>& next) {
  int k0 = known(old), k1 = known(next);
  // With 10 old rows of which 6 are known, 9 rows with 7 known improve and 9 with 6 do not. 10
  // rows with 6 known count as an improvement, so equal reads can still bring newer champions or
  // positions.
  return k1 > k0 || (next.size() >= old.size() && k1 >= k0);
}

// Rows are compared by index, so a changed order counts as a change. Names, profiles and histories
// are not compared, and a difference in them alone does not replace the roster.
bool RosterChanged(const std::vector<core::Participant>& old,
                   const std::vector<core::Participant>& current) {
  if (old.size() != current.size()) return true;
  for (size_t i = 0; i < old.size(); ++i) {
    const core::Participant& a = old[i];
    const core::Participant& b = current[i];
    if (a.connectionId != b.connectionId || a.key != b.key || a.championId != b.championId ||
        a.championState != b.championState || a.team != b.team || a.groupToken != b.groupToken ||
        a.position != b.position) {
      return true;
    }
  }
  return false;
}

std::vector<core::Participant> RosterForConnection(std::vector<core::Participant> rows,
                                                   uint64_t version) {
  for (core::Participant& p : rows) p.connectionId = version;
  return rows;
}

std::vector<core::Participant> EngineCore::currentRowsLocked() const {
  return Clone(snapshot, now()).participants;
}

StageRoster EngineCore::readPollRoster(const Context& ctx, source::Source& source,
                                       std::string_view stage, bool refresh, uint64_t version,
                                       const source::SessionMetadata& previous) {
  // An in-game poll without a refresh makes no roster read; finishPollLocked then falls back to
  // the rows and game id of the snapshot.
  if (!PreparationStage(stage) && !refresh) return {};
  StageRoster r = ReadStageRoster(ctx, source, stage, previous);
  r.rows = RosterForConnection(std::move(r.rows), version);
  return r;
}

// Runs in locked and unlocked turns: find a client and note the counters, read the phase, test the
// counters and update the trackers, read the roster, commit. A counter that moved in between ends
// the poll without a commit.
void EngineCore::poll(const Context& ctx) {
  std::shared_ptr<source::Source> held;
  PollRosterResult result;
  {
    std::unique_lock lk(mu);
    if (!client && discovery.Claim(clock->Monotonic())) {
      // Discovery may take long, so the lock is released around it and taken again before the
      // client is stored.
      lk.unlock();
      Result<std::shared_ptr<source::Source>> found = discovery.Find();
      lk.lock();
      if (!found.ok() || !*found) {
        std::string message = apperrors::Message("ClientNotRunning");
        if (!found.ok()) {
          message = apperrors::UserMessage(found.error(), "ClientUnavailable");
          apperrors::Failures().Record("client", found.error());
        }
        disconnectLocked(message);
      } else {
        client = std::move(*found);
        invalidateConnectionLocked();
      }
    }
    result.generation = snapshot.generation;
    result.version = clientVersion;
    result.epoch = phaseEpoch;
    result.champEpoch = champEpoch;
    // This shared pointer keeps the source alive through the unlocked reads, even if the engine
    // drops its client meanwhile.
    held = client;
  }
  if (!held) return;

  // One deadline covers the phase, account and roster reads together.
  CancelableContext req = WithTimeout(ctx, kPollTimeout);
  const MonoTime t0 = clock->Monotonic();
  Result<std::string> phase = held->Phase(req.ctx);
  if (!phase.ok()) {
    std::unique_lock lk(mu);
    // A failed phase read disconnects only if the counters still match; otherwise the failure
    // belongs to a connection that has already been replaced.
    if (result.generation == snapshot.generation && result.version == clientVersion &&
        result.epoch == phaseEpoch) {
      disconnectLocked(apperrors::UserMessage(phase.error(), "ClientUnavailable"));
    }
    req.cancel();
    return;
  }
  const WallTime t1 = now();
  result.phase = *phase;
  result.stage = std::string(StageForPhase(result.phase));
  if (PreparationStage(result.stage) || result.stage == kStageIdle) {
    if (auto* account = source::As<source::AccountSource>(held.get())) {
      Result<std::string> id = account->AccountIdentity(req.ctx);
      // A failed account read leaves the account empty, which the step below takes as unknown and
      // not as a change of account.
      if (id.ok()) result.account = *id;
    }
  }

  source::SessionMetadata previous;
  {
    std::unique_lock lk(mu);
    if (result.generation != snapshot.generation || result.version != clientVersion ||
        result.epoch != phaseEpoch) {
      req.cancel();
      return;
    }
    phaseHint.clear();
    if (!result.account.empty()) {
      if (!accountIdentity.empty() && accountIdentity != result.account) {
        invalidateConnectionLocked();
        // finishPollLocked compares this version with clientVersion, so the poll must carry the
        // value valid after the invalidation.
        result.version = clientVersion;
        // The new connection stopped the champ-select watchers, which moves their epoch on;
        // that stop is this poll's own, not a refresh that owns the roster, so the poll still
        // commits the new account in champ select.
        result.champEpoch = champEpoch;
        if (auto* resetter = source::As<source::IdentityResetter>(held.get())) {
          resetter->ResetIdentity();
        }
      }
      accountIdentity = result.account;
    }
    readiness.Phase(result.phase, t1);
    observeReadyCheckLocked(result.phase, t0);
    // Observe needs the phase of the previous poll, which the snapshot holds until the commit
    // replaces it.
    result.refresh = roster.Observe(result.phase, snapshot.phase, result.stage);
    // Taken after the account test, because the session may be handed on only if the snapshot
    // still belongs to the current connection.
    previous = selectionModeLocked(result.stage);
    if (ActiveMatch(result.phase)) preparation.Stop();
  }

  StageRoster read =
      readPollRoster(req.ctx, *held, result.stage, result.refresh, result.version, previous);
  result.gameId = read.gameId;
  result.roster = std::move(read.rows);
  result.mode = std::move(read.metadata);
  result.rosterErr = read.err;
  if (result.stage == kStageInGame) {
    if (auto* cached = source::As<source::CachedAccountSource>(held.get())) {
      result.account = cached->CachedAccountIdentity();
    }
  }
  {
    std::unique_lock lk(mu);
    finishPollLocked(std::move(result));
  }
  req.cancel();
}

void EngineCore::finishPollLocked(PollRosterResult r) {
  if (r.generation != snapshot.generation || r.version != clientVersion || r.epoch != phaseEpoch) {
    return;
  }
  // An identity found in game only fills a gap and must be a known PUUID; it does not replace one
  // already set.
  if (accountIdentity.empty() && core::IsKnownPUUID(r.account)) accountIdentity = r.account;
  // A moved epoch means that something newer owns the champ-select roster, so this older read is
  // dropped.
  if (r.stage == kStagePreparing && r.champEpoch != champEpoch) return;

  int64_t gameId = r.gameId;
  // Champ-select reads may come without a game id; the shown one is kept unless the selection keys
  // prove that a new selection began.
  if (r.stage == kStagePreparing && snapshot.stage == kStagePreparing &&
      r.version == snapshot.connectionId && gameId == 0 && !newSelectionLocked(r.mode)) {
    gameId = snapshot.gameId;
  }
  // True only when a roster was really asked for, so a skipped read neither counts as a success
  // for the session nor clears the error text.
  const bool read = r.refresh || PreparationStage(r.stage);
  const bool modeChanged = updateSessionLocked(r.stage, gameId, r.mode, read, r.rosterErr);

  std::vector<core::Participant> rows = std::move(r.roster);
  if (r.stage == kStageInGame) {
    if (r.refresh && !r.rosterErr && gameId != 0 && CompleteRoster(rows) &&
        modeDiscoveredLocked()) {
      roster.MarkComplete();
    }
    // A skipped, failed or empty in-game read keeps the shown roster and its game id, so the
    // players do not vanish during a match.
    if (!r.refresh || r.rosterErr || rows.empty()) {
      gameId = snapshot.gameId;
      rows = currentRowsLocked();
    } else if (r.version == snapshot.connectionId && gameId == snapshot.gameId &&
               !RosterImproves(snapshot.participants, rows)) {
      rows = currentRowsLocked();
    }
    if (gameId == 0) gameId = snapshot.gameId;
  }
  // An empty read in an unchanged preparation stage of the same connection keeps the rows already
  // shown.
  if (PreparationStage(r.stage) && rows.empty() && snapshot.stage == r.stage &&
      r.version == snapshot.connectionId) {
    rows = currentRowsLocked();
    if (gameId == 0) gameId = snapshot.gameId;
  }

  const bool identityChanged = r.version != snapshot.connectionId || r.phase != snapshot.phase ||
                               gameId != snapshot.gameId || !snapshot.connected ||
                               snapshot.selfKey != accountIdentity;
  const bool rosterStage =
      r.stage == kStageParty || r.stage == kStagePreparing || r.stage == kStageInGame;
  if (identityChanged || (rosterStage && RosterChanged(snapshot.participants, rows)) ||
      snapshot.stage == kStageDisconnected) {
    replaceLocked(r.stage, r.phase, gameId, std::move(rows), "");
  } else if (modeChanged) {
    // Only session facts changed, so the rows stay; the new generation makes work begun under the
    // old one fail its test.
    ++snapshot.generation;
    snapshot.updatedAt = now();
    publishLocked();
  }

  if (read) {
    std::string message;
    if (r.rosterErr) message = "名单暂未更新；" + apperrors::UserMessage(r.rosterErr, "NoRoster");
    // The text is published only when it differs, so a repeated failure does not notify on each
    // poll. A successful read yields an empty text and thereby clears an earlier error.
    if (message != snapshot.rosterError) {
      snapshot.rosterError = message;
      publishLocked();
    }
  }
  startWorkersLocked();
}

// Follows poll's pattern of copying the counters, reading unlocked and testing before the commit,
// but needs admission from queries and reports failures to the caller. A failed or empty read
// leaves the shown roster as it is.
std::pair<core::Snapshot, Error> EngineCore::RefreshRoster(const Context& ctx) {
  auto current = [this] {
    std::shared_lock lk(mu);
    return Clone(snapshot, now());
  };
  Result<Admission> admitted = queries.Begin(ctx);
  if (!admitted.ok()) return {current(), admitted.error()};
  // Every return below takes the snapshot first and then frees the gate.
  auto finish = [&](Error err) {
    core::Snapshot s = current();
    admitted->release();
    return std::pair<core::Snapshot, Error>{std::move(s), std::move(err)};
  };
  const Context& q = admitted->ctx;

  std::shared_ptr<source::Source> held;
  uint64_t generation, version, epoch, champ;
  source::SessionMetadata previous;
  {
    std::shared_lock lk(mu);
    held = client;
    generation = snapshot.generation;
    version = clientVersion;
    epoch = phaseEpoch;
    champ = champEpoch;
    // The phase is not known yet, so the session is fetched as if for champ select;
    // ReadStageRoster uses it only in that stage.
    previous = selectionModeLocked(kStagePreparing);
  }
  if (!held) return finish(source::ErrNotConnected());
  Result<std::string> phase = held->Phase(q);
  if (!phase.ok()) return finish(phase.error());
  const std::string stage(StageForPhase(*phase));
  if (!PreparationStage(stage) && !ActiveMatch(*phase)) return finish(apperrors::New("NoRoster"));
  StageRoster read = ReadStageRoster(q, *held, stage, previous);
  if (read.err) return finish(apperrors::Normalize(read.err, "NoRoster"));
  if (read.rows.empty()) return finish(apperrors::New("NoRoster"));

  {
    std::unique_lock lk(mu);
    if (generation != snapshot.generation || version != clientVersion || epoch != phaseEpoch ||
        (stage == kStagePreparing && champ != champEpoch)) {
      // finish takes a shared lock on mu through current, so calling it with this lock still held
      // would deadlock.
      lk.unlock();
      return finish(apperrors::New("StaleData"));
    }
    std::vector<core::Participant> rows = RosterForConnection(std::move(read.rows), version);
    int64_t gameId = read.gameId;
    if (stage == kStagePreparing && snapshot.stage == kStagePreparing && gameId == 0 &&
        !newSelectionLocked(read.metadata)) {
      gameId = snapshot.gameId;
    }
    if (ActiveMatch(*phase) && version == snapshot.connectionId && gameId == snapshot.gameId &&
        !RosterImproves(snapshot.participants, rows)) {
      rows = currentRowsLocked();
    }
    // The session and the discovery state are updated first, because both compare the new values
    // with the snapshot that replaceLocked is about to overwrite.
    updateSessionLocked(stage, gameId, read.metadata, true, Error{});
    roster.Refreshed(*phase, snapshot.phase, gameId, snapshot.gameId);
    stopScoutingLocked();
    scouting.Refresh(rows);
    // Counted before the rows are moved into replaceLocked.
    const bool complete = CompleteRoster(rows);
    replaceLocked(stage, *phase, gameId, std::move(rows), "");
    if (ActiveMatch(*phase) && gameId != 0 && complete && modeDiscoveredLocked()) {
      // Must follow roster.Refreshed, which can reset the discovery state and would wipe the mark.
      roster.MarkComplete();
    }
  }
  return finish(Error{});
}

}  // namespace mq::engine
