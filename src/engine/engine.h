// Engine: the one long-lived object that follows the game client's session (lobby, champ
// select, game, post-game). It holds the current data source, the live snapshot and every
// piece of session state, runs one loop (Run) on a task of its own from start-up to shutdown,
// and hands a copy of the snapshot to the change callback on every change, on its own
// delivery task.
//
// Building the engine checks the embedded game-mode and champion-class tables (a broken table
// is a start-up error) and opens the history cache (an unusable cache is only a warning).
// Destroying it joins every task it started; Run must have returned by then.
//
// Thread-safety: Snapshot, RefreshRoster, WaitForQueryIdle, PublicationMetrics and PollInterval
// are safe from any task at any time; Run is called once, on the task that owns the loop.
#pragma once

#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/session.h"
#include "diagnostics/readiness_metrics.h"
#include "engine/controllers.h"
#include "engine/poll.h"
#include "engine/publisher.h"

namespace mq::engine {

struct EngineCore;

struct EngineOptions {
  std::shared_ptr<Clock> clock;  // the process clock when empty
  Controllers controllers;       // the Off controllers where empty
};

class Engine {
 public:
  // A missing callback gives an engine that publishes nothing.
  Engine(Discoverer discover, SnapshotCallback onChange, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  struct Built {
    std::unique_ptr<Engine> engine;
    Error warning;  // the history cache's opening error; the engine runs on without a store
  };
  // The engine with its history cache at path. Fails only when an embedded table is broken.
  static Result<Built> NewWithHistoryCache(Discoverer discover, SnapshotCallback onChange,
                                           const std::filesystem::path& path,
                                           EngineOptions options = {});

  // The publication copy of the live snapshot.
  core::Snapshot Snapshot() const;
  // The run loop; returns when ctx is cancelled, after the shutdown steps.
  void Run(const Context& ctx);
  // The user's manual roster refresh; the current snapshot comes with every error.
  std::pair<core::Snapshot, Error> RefreshRoster(const Context& ctx);
  // Returns once no user query runs (at the latest after 12 s).
  Status WaitForQueryIdle(const Context& ctx);
  engine::PublicationMetrics PublicationMetrics() const;
  // The wait before the next poll.
  Duration PollInterval() const;
  // The page's choice of the scouting queue, 0 meaning automatic. A queue outside the
  // game-mode catalog fails with "InvalidQueue" and changes nothing; the current snapshot
  // comes with the error. Safe from any task.
  std::pair<core::Snapshot, Error> SetScoutQueue(int queue);

  // Champ-select readiness: time to the first ally data and to the first rated ally. Copies,
  // safe from any task.
  diagnostics::ReadinessMetric ReadinessMetrics() const;
  diagnostics::TeamReadinessMetric TeamReadinessMetrics() const;

  // The engine's internals, for the engine's own tests.
  EngineCore& core() { return *core_; }

 private:
  std::unique_ptr<EngineCore> core_;
};

}  // namespace mq::engine
