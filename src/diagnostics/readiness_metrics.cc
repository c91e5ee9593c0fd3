/*
 * Turns phase changes, first-data reports and rating counts into counters and times per champ
 * select. Phase opens two measurements at once by storing start_ and setting first_.pending and
 * rating_; reports that arrive while the matching flag is off are ignored. First closes its own
 * measurement, while the rating one runs until the next phase change or Reset, both of which go
 * through endMeasurements.
 */
#include "diagnostics/readiness_metrics.h"

#include <chrono>

namespace mq::diagnostics {

namespace {
// Drops the fraction: 1500 ms and 999 us count as 1500.
int64_t wholeMs(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
}  // namespace

// Keys appear in the order of the Put calls, and an unset time is written as null.
json::Out ToJson(const ReadinessMetric& m) {
  json::Out o = json::Out::object();
  json::Put(o, "started", m.started);
  json::Put(o, "completed", m.completed);
  json::Put(o, "abandoned", m.abandoned);
  json::Put(o, "preexistingResults", m.preexistingResults);
  json::Put(o, "lastMs", m.lastMs);
  json::Put(o, "maxMs", m.maxMs);
  json::Put(o, "pending", m.pending);
  return o;
}

json::Out ToJson(const TeamReadinessMetric& m) {
  json::Out o = json::Out::object();
  json::Put(o, "started", m.started);
  json::Put(o, "firstRated", m.firstRated);
  json::Put(o, "exited", m.exited);
  json::Put(o, "lastFirstRatedMs", m.lastFirstRatedMs);
  json::Put(o, "lastVisible", m.lastVisible);
  json::Put(o, "lastKnown", m.lastKnown);
  json::Put(o, "lastRated", m.lastRated);
  json::Put(o, "lastInsufficient", m.lastInsufficient);
  json::Put(o, "lastReading", m.lastReading);
  return o;
}

// Each flag is cleared as its end is counted, so calling this again counts nothing twice.
void Readiness::endMeasurements() {
  if (rating_) {
    ++ratings_.exited;
    rating_ = false;
  }
  if (first_.pending) {
    ++first_.abandoned;
    first_.pending = false;
  }
  start_.reset();
}

void Readiness::Phase(std::string_view phase, WallTime now) {
  // A repeated report must not restart a running measurement or move its start.
  if (phase == phase_) return;
  endMeasurements();
  phase_ = std::string(phase);
  if (phase != "ChampSelect") return;
  start_ = now;
  ++first_.started;
  ++ratings_.started;
  first_.pending = true;
  rating_ = true;
  firstRatingSeen_ = false;
  ratings_.lastFirstRatedMs.reset();
  ratings_.lastVisible = ratings_.lastKnown = ratings_.lastRated = 0;
  ratings_.lastInsufficient = ratings_.lastReading = 0;
}

void Readiness::Reset() {
  endMeasurements();
  // Without this, a ChampSelect reported right after a reset would look like a repeat and not be
  // measured.
  phase_.clear();
}

void Readiness::First(WallTime now, WallTime fetchedAt) {
  // A time before the start is ignored and leaves the measurement pending, so a later report can
  // still complete it.
  if (!first_.pending || !start_ || now < *start_) return;
  const int64_t ms = wholeMs(now - *start_);
  first_.lastMs = ms;
  if (!first_.maxMs || ms > *first_.maxMs) first_.maxMs = ms;
  ++first_.completed;
  if (fetchedAt < *start_) ++first_.preexistingResults;
  first_.pending = false;
}

void Readiness::ObserveRatings(WallTime now, int visible, int known, int rated, int insufficient,
                               int reading) {
  if (!rating_) return;
  ratings_.lastVisible = visible;
  ratings_.lastKnown = known;
  ratings_.lastRated = rated;
  ratings_.lastInsufficient = insufficient;
  ratings_.lastReading = reading;
  if (rated > 0 && !firstRatingSeen_ && start_) {
    ratings_.lastFirstRatedMs = wholeMs(now - *start_);
    ++ratings_.firstRated;
    firstRatingSeen_ = true;
  }
}

}  // namespace mq::diagnostics
