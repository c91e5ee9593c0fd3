// The history walk of one scouted player (ScoutCursor) and the rules of its page rounds: how a
// regional page is absorbed and checked, the report a cursor stands for, the sample test that
// orders a round, the page deadline and the pause between pages. ScoutTask holds what a
// scouting task fixes when it starts and shares with its readers.
//
// The rounds themselves (a page for every open cursor, two readers at a time, the mastery step
// and the season read) are operations of the engine; see engine_internal.h.
//
// Thread-safety: a cursor is owned by its task; within a round exactly one reader touches it,
// and the task reads it only between rounds. The functions here are pure, except that Report
// records its build time in the process-wide request metrics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "core/match.h"
#include "core/profile.h"
#include "core/scout_report.h"
#include "core/session.h"
#include "diagnostics/request_metrics.h"
#include "source/source.h"

namespace mq::engine {

inline constexpr int kScoutWorkers = 2;
inline constexpr std::chrono::seconds kScoutPageFloor{4};
inline constexpr std::chrono::seconds kScoutPageCeiling{8};
inline constexpr int64_t kScoutPageLimit = 500;
inline constexpr std::chrono::milliseconds kScoutPace{150};
inline constexpr std::chrono::seconds kScoutSeasonTimeout{3};
inline constexpr std::chrono::seconds kScoutMasteryTimeout{2};
inline constexpr int kScoutOffsetCeiling = 20000;
inline constexpr std::chrono::hours kScoutTwelveHours{12};
inline constexpr std::chrono::hours kScoutMonth{24 * 30};

inline constexpr std::string_view kScoutRangeLimited = "当前记录范围受限";
inline constexpr std::string_view kScoutReasonRangeLimited = "range_limited";

struct ScoutCursor {
  core::Participant player;                      // the row as taken when the task started
  std::vector<core::ChampionMastery> masteries;  // set by the mastery step
  std::vector<core::Match> matches;              // accepted, newest first
  std::unordered_set<int64_t> seen;              // every positive game id met
  int offset = 0;                                // of the next page to read
  int pages = 0;                                 // absorbed by this cursor in this task
  int pageFails = 0;                             // consecutive failed reads of this page
  std::string reason;                            // machine reason of an incomplete report
  std::optional<WallTime> retryAt;
  bool done = false;
  bool complete = false;  // the matches reach back to the season start
  bool twelve = false;    // ... to 12 hours before the cut-off
  bool month = false;     // ... to 30 days before the cut-off
  bool invalid = false;   // the pages broke the range or ordering rules
  bool hasMore = false;   // the last page said that more games exist
  WallTime oldest{};      // play time of the last accepted match; zero = none
  std::string message;    // user-facing note

  bool HasOldest() const { return oldest != WallTime{}; }

  // Takes one page in: checks its range, accepts its new games in order and decides whether
  // the walk goes on.
  void AbsorbPage(const core::HistoryPage& page, const std::optional<core::ScoutSeason>& season,
                  WallTime cutoff, WallTime boundary);
  // The report of what was read so far. An invalid cursor is closed here. `took`, when
  // given, receives the build time.
  core::ScoutReport Report(const std::optional<core::ScoutSeason>& season, WallTime cutoff,
                           const Clock& clock, Duration* took = nullptr);
};

// What a scouting task fixes when it starts. `pages` counts the scope's pages and is shared by
// all readers of the task.
struct ScoutTask {
  uint64_t version = 0;  // the connection the task belongs to
  std::string scope;
  uint64_t token = 0;
  std::shared_ptr<source::Source> holder;  // keeps src alive
  source::ScoutSource* src = nullptr;
  WallTime cutoff{};
  std::atomic<int64_t> pages{0};
};

// Some accepted match of `queue` can be graded: not a remake, with a play time, and with a
// result, a performance score or all three of kills, deaths and assists.
bool ScoutHasSample(const ScoutCursor& cursor, int queue);
// Every cursor is done or has a sample.
bool ScoutSamplesReady(const std::vector<ScoutCursor>& cursors, int queue);
// Twice the p95 of the regional history reads, within 4 to 8 s; 4 s without figures.
Duration ScoutPageTimeout(const diagnostics::Collector* collector);
// The pause between pages: true when it ran out, false when ctx ended first.
bool WaitScoutPace(const Context& ctx);

}  // namespace mq::engine
