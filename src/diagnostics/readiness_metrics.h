// How quickly champ select gets useful: the time from its start to the first ally data on
// screen (ReadinessMetric) and to the first rated ally (TeamReadinessMetric).
//
// Readiness is a plain value inside the engine's state. The engine reports every phase it
// observes, resets it when the client connection is lost or replaced, and during champ
// select reports the first ally data and, on every snapshot rebuild, the rating counts.
// Times are passed in by the caller, so tests need no clock.
//
// Thread-safety: none of its own; the engine's lock guards it (write lock for the
// operations, read lock for Snapshot and Ratings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json_write.h"

namespace mq::diagnostics {

struct ReadinessMetric {
  uint64_t started = 0;             // champ selects entered
  uint64_t completed = 0;           // ... in which first ally data was reported
  uint64_t abandoned = 0;           // ... left or reset before that
  uint64_t preexistingResults = 0;  // completed ones whose data predates the champ select
  std::optional<int64_t> lastMs;    // start to first data, latest champ select
  std::optional<int64_t> maxMs;
  bool pending = false;  // a champ select runs and no first data came yet

  bool operator==(const ReadinessMetric&) const = default;
};

struct TeamReadinessMetric {
  uint64_t started = 0;
  uint64_t firstRated = 0;  // champ selects in which a rated ally was observed
  uint64_t exited = 0;      // rating measurements ended by a phase change or reset
  std::optional<int64_t> lastFirstRatedMs;
  int lastVisible = 0;
  int lastKnown = 0;
  int lastRated = 0;
  int lastInsufficient = 0;
  int lastReading = 0;

  bool operator==(const TeamReadinessMetric&) const = default;
};

json::Out ToJson(const ReadinessMetric& m);
json::Out ToJson(const TeamReadinessMetric& m);

class Readiness {
 public:
  void Phase(std::string_view phase, WallTime now);
  void Reset();
  // First ally data on screen; `fetchedAt` is when that data was read.
  void First(WallTime now, WallTime fetchedAt);
  void ObserveRatings(WallTime now, int visible, int known, int rated, int insufficient,
                      int reading);

  ReadinessMetric Snapshot() const { return first_; }
  TeamReadinessMetric Ratings() const { return ratings_; }

 private:
  void endMeasurements();

  std::string phase_;
  std::optional<WallTime> start_;
  ReadinessMetric first_;
  TeamReadinessMetric ratings_;
  bool rating_ = false;
  bool firstRatingSeen_ = false;
};

}  // namespace mq::diagnostics
