// The player analysis: a grade of how well a player has played one queue over the 30 days
// before a cut-off. Each game is scored by its performance score where one exists, by its
// Arena placement in Arena queues, and otherwise by a simple kills-deaths-assists and result
// score; recent games weigh more (a half-life of one week), and a player with few games is
// pulled towards the neutral score 5.
//
// Thread-safety: pure functions of their arguments; the caller passes the cut-off.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "core/analysis_records.h"
#include "core/match.h"
#include "core/modes.h"

namespace mq::analysis {

// The grade bounds, each inclusive.
inline constexpr double kGradeS = 8.5;
inline constexpr double kGradeA = 7;
inline constexpr double kGradeB = 5;
inline constexpr double kGradeC = 3;

// One game's contribution to the analysis.
struct AnalysisMatchScore {
  double score = 0;  // 0..10
  std::vector<core::PerformanceMetric> metrics;
  bool compared = false;  // from a performance score or an Arena placement
};

// The analysis of `queueId` over `matches` (any order, repeats allowed) at `cutoff`;
// `complete` says whether the history covers the whole 30-day window. None when the queue is
// not in the game-mode catalog.
std::optional<core::PlayerAnalysis> BuildPlayerAnalysis(const std::vector<core::Match>& matches,
                                                        int queueId, WallTime cutoff,
                                                        bool complete);
// The same over matches held elsewhere (the scouting report selects its windows from one list).
std::optional<core::PlayerAnalysis> BuildPlayerAnalysisOf(
    std::span<const core::Match* const> matches, int queueId, WallTime cutoff, bool complete);

// The score of one game of the queue `row`, or none when the game gives no score.
std::optional<AnalysisMatchScore> analysisMatch(const core::Match& m, const core::ScoutMode& row);
// The kills-deaths-assists and result score; never a compared one.
std::optional<AnalysisMatchScore> basicAnalysisMatch(const core::Match& m,
                                                     const core::ScoutMode& row);

// "S", "A", "B", "C" or "D".
std::string_view analysisGrade(double score);

}  // namespace mq::analysis
