// What the engine tells the champ-select readiness recorder on every publication: the first ally
// that shows data and the rating counts of the allies. One pass over the roster, no request.
#include <mutex>

#include "core/identity.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace mq::engine {

void EngineCore::observeReadinessLocked() {
  if (!snapshot.connected || snapshot.phase != "ChampSelect") return;
  // The event stream already reports another phase: this roster is on its way out.
  if (!phaseHint.empty() && phaseHint != "ChampSelect") return;
  const WallTime t = now();
  observeRatingReadinessLocked(t);
  for (const core::Participant& p : snapshot.participants) {
    if (p.team != "ally") continue;
    if ((p.historyState == core::kHistoryReady || p.historyState == core::kHistoryEmpty) &&
        p.historyMeta.fetchedAt) {
      readiness.First(t, *p.historyMeta.fetchedAt);
      return;
    }
    if (p.scout && p.scout->fetchedAt != WallTime{} &&
        (p.scout->read > 0 || p.scout->state == "ready")) {
      readiness.First(t, p.scout->fetchedAt);
      return;
    }
  }
}

void EngineCore::observeRatingReadinessLocked(WallTime t) {
  int visible = 0, known = 0, rated = 0, insufficient = 0, reading = 0;
  for (const core::Participant& p : snapshot.participants) {
    if (p.team != "ally") continue;
    ++visible;
    if (p.identityState != core::kIdentityKnown) continue;
    ++known;
    if (p.teamRating) {
      ++rated;
    } else if (p.scout && p.scout->state != "loading") {
      ++insufficient;
    } else {
      ++reading;
    }
  }
  readiness.ObserveRatings(t, visible, known, rated, insufficient, reading);
}

diagnostics::ReadinessMetric Engine::ReadinessMetrics() const {
  std::shared_lock lk(core_->mu);
  return core_->readiness.Snapshot();
}

diagnostics::TeamReadinessMetric Engine::TeamReadinessMetrics() const {
  std::shared_lock lk(core_->mu);
  return core_->readiness.Ratings();
}

}  // namespace mq::engine
