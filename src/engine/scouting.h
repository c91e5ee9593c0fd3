// The scouting state that outlives single scouting tasks: the current scope with its time and
// page budget, the players already attempted in it, the running task's cancel handle and
// token, a bounded cache of the latest reports, the remembered history walks a later task
// resumes, and the scouting queue (automatic, following the mode in effect, or the user's
// choice). ScoutModeOf derives the mode in effect from the snapshot.
//
// Thread-safety: ScoutPreparation has a read-write lock of its own, taken by every method.
// Callers hold the engine's lock (the write lock for changes, the read lock for Current)
// except for PageCount and Resume, which a scouting task calls without it. Lock order: the
// engine's lock first, then this one; nothing here calls out while holding it, except that
// Stop, ScopeFor, Finish and Begin run or create the task's cancel function.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "core/scout_report.h"
#include "core/session.h"
#include "engine/scouting_rounds.h"

namespace mq::engine {

inline constexpr std::chrono::seconds kScoutRoundBudget{180};
inline constexpr size_t kScoutPlayersPerScope = 10;
inline constexpr size_t kScoutTargetsPerTask = 10;
inline constexpr size_t kScoutCacheLimit = 64;
inline constexpr size_t kScoutProgressLimit = 16;
inline constexpr std::chrono::minutes kScoutResumeWindow{5};
inline constexpr size_t kScoutResumeMatches = 1000;
inline constexpr std::chrono::minutes kScoutReuseWindow{5};
inline constexpr std::chrono::seconds kScoutPublishGap{1};

inline constexpr std::string_view kScoutRetainedMessage = "已保留读取结果";

// The mode in effect for the snapshot's session: a catalog queue id, or 0.
int ScoutModeOf(const core::Snapshot& snapshot);

// A remembered history walk.
struct ScoutProgress {
  std::vector<core::Match> matches;
  std::unordered_set<int64_t> seen;
  int offset = 0;
  WallTime oldest{};
  bool complete = false;
  bool twelve = false;
  bool month = false;
  WallTime at{};  // when it was remembered

  bool Fresh(WallTime now) const;
};

class ScoutPreparation {
 public:
  struct Picked {
    std::vector<core::Participant> targets;  // copies of the rows to read, at most 10
    bool changed = false;                    // a row's report was replaced
  };

  // The user's choice; 0 returns to the automatic choice.
  void SelectQueue(int queue);
  // The queue chosen, given the mode in effect. A new mode drops the user's choice.
  int QueueFor(int mode);
  // Stops the running task (its results are refused from now on) and turns the "loading"
  // reports of `players` into "partial" ones.
  void Stop(std::vector<core::Participant>& players);
  // Enters `scope`; a new scope stops the running task and renews the attempted players and
  // the budget. Returns the queue chosen.
  int ScopeFor(const std::string& scope, int mode, std::vector<core::Participant>& players);
  bool HasTask() const;
  // Picks the players to read: marks them attempted and puts a "loading" report on their
  // rows, or a fresh cached report instead of a read.
  Picked Targets(std::vector<core::Participant>& players, WallTime now);
  // Starts a task under parent: its context ends at the scope's budget end. Returns the
  // context and the task's token.
  std::pair<Context, uint64_t> Begin(const Context& parent, WallTime now);
  bool Current(std::string_view scope, uint64_t token) const;
  // The end of the task (scope, token): cancels its context. Nothing for another task.
  void Finish(std::string_view scope, uint64_t token);
  // Caches the report; true when the save should be published now.
  bool RememberReport(const std::string& id, std::shared_ptr<const core::ScoutReport> report,
                      bool first, WallTime now);
  int64_t PageCount() const;
  // Raises the scope's page count to `pages` (never lowers it).
  void RecordPages(int64_t pages);
  void ClearProgress();
  // A connection change: drops scope, cache, progress, attempted players and the queue choice.
  void Invalidate();
  // A manual roster refresh: everybody on `players` is scouted again with a new budget.
  void Refresh(const std::vector<core::Participant>& players);
  // A new cursor for player, continuing a fresh remembered walk.
  ScoutCursor Resume(const core::Participant& player, WallTime now) const;
  void RememberProgress(const ScoutCursor& cursor, WallTime now);
  // The game id and phase of the session: a new game or the return to the lobby drops the
  // user's choice.
  void ObserveGame(int64_t game, std::string_view phase);

  // Read-only views for the engine's tests and diagnostics.
  std::string Scope() const;
  bool Manual() const;
  std::optional<WallTime> Deadline() const;
  size_t Attempted() const;
  size_t CachedReports() const;
  size_t RememberedWalks() const;
  std::shared_ptr<const core::ScoutReport> CachedReport(const std::string& id) const;

 private:
  void stopLocked(std::vector<core::Participant>& players);
  int automaticLocked(int mode) const;

  mutable std::shared_mutex mu_;
  std::optional<CancelFunc> cancel_;
  uint64_t token_ = 0;
  std::string scope_;
  std::set<std::string, std::less<>> attempted_;
  std::optional<std::map<std::string, std::shared_ptr<const core::ScoutReport>, std::less<>>>
      cache_;
  std::optional<std::map<std::string, ScoutProgress, std::less<>>> progress_;
  int queue_ = 0;
  bool manual_ = false;
  int mode_ = 0;
  int64_t game_ = 0;
  WallTime deadline_{};  // zero = unset
  int64_t pages_ = 0;
  WallTime lastPublish_{};
};

}  // namespace mq::engine
