// The scouting queue choice and the steps a scouting task applies to the engine: its validity
// test, the save of a report into the snapshot rows and the remembering of a walk. The
// Locked functions run with the engine's lock held (the read lock suffices for
// scoutValidLocked); the others take it themselves and are called without it.
#include <mutex>
#include <shared_mutex>

#include "analysis/scout_merge.h"
#include "apperrors/apperrors.h"
#include "core/modes.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {

int EngineCore::scoutModeLocked() const { return ScoutModeOf(snapshot); }

std::pair<core::Snapshot, Error> Engine::SetScoutQueue(int queue) {
  return core_->SetScoutQueue(queue);
}

std::pair<core::Snapshot, Error> EngineCore::SetScoutQueue(int queue) {
  if (queue != 0 && !core::ScoutModeFor(queue)) {
    std::shared_lock lk(mu);
    return {Clone(snapshot, now()), apperrors::New(apperrors::kInvalidQueue)};
  }
  std::unique_lock lk(mu);
  scouting.SelectQueue(queue);
  snapshot.scoutQueue = scouting.QueueFor(scoutModeLocked());
  snapshot.updatedAt = now();
  publishLocked();
  return {Clone(snapshot, now()), Error{}};
}

bool EngineCore::scoutValidLocked(const ScoutTask& task) const {
  if (!client || !snapshot.connected || task.version != clientVersion) return false;
  if (!scouting.Current(task.scope, task.token)) return false;
  return phaseHint.empty() || StageForPhase(phaseHint) == snapshot.stage;
}

bool EngineCore::saveScout(const ScoutTask& task, const std::string& id, core::ScoutReport report) {
  std::unique_lock lk(mu);
  if (!scoutValidLocked(task)) return false;
  bool found = false, first = false;
  std::shared_ptr<const core::ScoutReport> saved;
  for (core::Participant& p : snapshot.participants) {
    if (p.puuid != id || p.connectionId != task.version) continue;
    auto merged = std::make_shared<const core::ScoutReport>(
        analysis::MergeScoutReports(p.scout.get(), report));
    first |=
        !p.scout || p.scout->fetchedAt == WallTime{} || (p.scout->read == 0 && merged->read > 0);
    p.scout = merged;
    saved = merged;
    found = true;
  }
  if (!found) return false;
  const WallTime t = now();
  snapshot.updatedAt = t;
  if (scouting.RememberReport(id, saved, first, t)) publishLocked();
  return true;
}

ScoutCursor EngineCore::resumeScoutCursor(const core::Participant& player) const {
  return scouting.Resume(player, now());
}

void EngineCore::rememberScoutProgress(const ScoutTask& task, const ScoutCursor& cursor) {
  std::unique_lock lk(mu);
  if (scoutValidLocked(task)) scouting.RememberProgress(cursor, now());
}

}  // namespace mq::engine
