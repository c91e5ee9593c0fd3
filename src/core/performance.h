// The per-match performance score: how one player did against the players who had the same
// job in the same game (the lane opponent where the queue assigns positions, otherwise the
// players whose champions share a class), as a weighted mean of metric scores from 0 to 10.
//
// Every function is pure; the parsers call matchPerformance once per match summary.
//
// Thread-safety: pure functions on values the caller owns.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_record.h"
#include "core/match.h"

namespace mq::core {

// The metric keys in the order in which they are evaluated and listed.
inline constexpr std::string_view kPerformanceMetricKeys[] = {
    "damage", "gold", "participation", "survival", "cs", "vision", "taken", "healing", "shielding"};

struct PerformanceCohort {
  std::vector<HistoryParticipant> members;  // empty when no fair group exists
  std::string basis;                        // "position" or "class"
  std::string role;                         // position word or champion class
};

// The score of `player` in `game`, or none when the game allows no fair comparison.
std::optional<MatchPerformance> matchPerformance(const HistoryGame& game,
                                                 const HistoryParticipant& player);

// `all` are the game's decoded, normalised participants.
PerformanceCohort performanceCohort(const HistoryGame& game, const HistoryParticipant& player,
                                    const std::vector<HistoryParticipant>& all);
// Metric key → weight; keys with weight 0 are not listed.
std::map<std::string, double> performanceWeights(std::string_view role, bool positions);
std::optional<double> performanceMean(const std::vector<HistoryParticipant>& group,
                                      const std::vector<HistoryParticipant>& all,
                                      std::string_view key);
std::optional<double> performanceValue(const HistoryParticipant& p,
                                       const std::vector<HistoryParticipant>& all,
                                       std::string_view key);

}  // namespace mq::core
