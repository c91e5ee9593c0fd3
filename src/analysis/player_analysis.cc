/*
 * Turns a list of matches into one age-weighted score, a grade and per-metric means for a single
 * queue. BuildPlayerAnalysisOf filters and de-duplicates the matches, gets a score for a match
 * from analysisMatch, and adds it to running sums. Those sums then give an effective game count,
 * which decides how far the result may move from the neutral score, while the plain counters
 * choose the basis and the confidence. All state is local to one call, and the filters must run
 * before a game id is marked as used.
 */
#include "analysis/player_analysis.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "analysis/windows.h"
#include "core/arena.h"
#include "core/match_stats.h"

namespace mq::analysis {

using core::Match;
using core::PerformanceMetric;
using core::PlayerAnalysis;
using core::ScoutMode;

namespace {

// One week: a game 168 hours before the cut-off weighs 0.5, and one at the far end of the window,
// 720 hours, about 0.05.
constexpr double kHalfLifeHours = 168;
constexpr double kShrinkGames = 6;  // games' worth of the neutral score every analysis starts from
constexpr double kNeutralScore = 5;
constexpr double kKdaWeight = 0.4;
constexpr double kOutcomeWeight = 0.6;
constexpr int kProvisionalBelow = 5;
constexpr int kHighConfidenceGames = 20;
// Compared with the effective count n, not with the number of games, so many old games beside one
// new one do not reach it.
constexpr double kHighConfidenceEffective = 8;

// Half away from zero, to one decimal.
double roundOneDecimal(double v) { return std::round(v * 10) / 10; }

// Metric scores normally come from this program's own scoring, but a stored history is outside
// input: a value that is not a number carries no evidence, and the others stay within 0..10.
std::optional<double> usableMetricScore(double s) {
  // Infinity is dropped here too; clamping it would have turned it into a perfect 10.
  if (!std::isfinite(s)) return std::nullopt;
  return std::clamp(s, 0.0, 10.0);
}

struct MetricSum {
  std::string key;
  double weighted = 0;
  double weight = 0;
  int games = 0;
};

// Finds the running sum for a key or appends a zeroed one. The reference lasts until the next
// call, which may grow the vector.
MetricSum& metricSum(std::vector<MetricSum>& sums, const std::string& key) {
  for (MetricSum& s : sums) {
    if (s.key == key) return s;
  }
  sums.push_back({key});
  return sums.back();
}

}  // namespace

// Bounds are tested from the highest down. The caller passes a score already rounded to one
// decimal, so 8.46 becomes 8.5 and earns "S".
std::string_view analysisGrade(double score) {
  if (score >= kGradeS) return "S";
  if (score >= kGradeA) return "A";
  if (score >= kGradeB) return "B";
  if (score >= kGradeC) return "C";
  return "D";
}

std::optional<AnalysisMatchScore> basicAnalysisMatch(const Match& m, const ScoutMode& row) {
  std::vector<PerformanceMetric> metrics;
  double total = 0;
  double weights = 0;
  if (m.kills && m.deaths && m.assists && *m.kills >= 0 && *m.deaths >= 0 && *m.assists >= 0) {
    // In floating point: the sum of two huge counts must not overflow.
    const double kda = (static_cast<double>(*m.kills) + static_cast<double>(*m.assists)) /
                       std::max(static_cast<double>(*m.deaths), 1.0);
    // c is the ratio that scores exactly 5: with c = 2.5, a ratio of 2.5 gives 25 / 5. The score
    // climbs towards 10 as the ratio grows, so it needs no cap.
    const double c = row.mapId == 12 ? 3 : 2.5;
    const double s = 10 * kda / (c + kda);
    metrics.push_back({"kda", s, 1});
    total += s * kKdaWeight;
    weights += kKdaWeight;
  }
  if (m.win) {
    const double s = *m.win ? 10 : 0;
    metrics.push_back({"outcome", s, 1});
    total += s * kOutcomeWeight;
    weights += kOutcomeWeight;
  }
  if (metrics.empty()) return std::nullopt;
  // Dividing by the weights present lets one part stand alone: a win without a KDA gives 6 / 0.6 =
  // 10.
  return AnalysisMatchScore{total / weights, std::move(metrics), false};
}

std::optional<AnalysisMatchScore> analysisMatch(const Match& m, const ScoutMode& row) {
  if (row.arena) {
    if (!m.arena || !m.arena->teamCount) return std::nullopt;
    const int64_t teams = *m.arena->teamCount;
    const int64_t place = m.arena->placement;
    // Requiring two teams also keeps the divisor below from being zero.
    if (teams < 2 || teams > core::kMaxArenaPlace || place < 1 || place > teams) {
      return std::nullopt;
    }
    const double s = static_cast<double>(teams - place) / static_cast<double>(teams - 1) * 10;
    return AnalysisMatchScore{s, {{"placement", s, 1}}, true};
  }
  // A performance that fails one of these checks does not lose the game; it falls through to the
  // basic score.
  if (const auto& p = m.performance; p && p->version == core::kPerformanceVersion &&
                                     p->metrics.size() >= 3 && std::isfinite(p->score) &&
                                     p->score >= 0 && p->score <= 10) {
    double s = p->score;
    // A win moves the score a tenth of the way to 10 and a loss a tenth of the way to 0, so it
    // cannot leave 0..10.
    if (m.win) s = *m.win ? 0.9 * s + 1 : 0.9 * s;
    return AnalysisMatchScore{s, p->metrics, true};
  }
  return basicAnalysisMatch(m, row);
}

std::optional<PlayerAnalysis> BuildPlayerAnalysisOf(std::span<const Match* const> matches,
                                                    int queueId, WallTime cutoff, bool complete) {
  const ScoutMode* row = core::ScoutModeFor(queueId);
  if (!row) return std::nullopt;

  PlayerAnalysis out;
  std::unordered_set<int64_t> used;
  std::vector<MetricSum> sums;
  bool positionUncertain = false;
  double totalWeight = 0;     // W
  double weightedTotal = 0;   // T
  double squaredWeights = 0;  // Q
  for (const Match* mp : matches) {
    const Match& m = *mp;
    if (m.gameId <= 0 || m.queueId != queueId || !m.playedAt) continue;
    if (!withinWindow(*m.playedAt, cutoff, kThirtyDays)) continue;
    if (!row->Matches(m.mapId.value_or(0), "")) continue;
    // Must stay the last filter: a match rejected above does not claim its id, and the first
    // usable copy wins.
    if (!used.insert(m.gameId).second) continue;
    ++out.games;
    if (core::IsRemake(m)) continue;

    std::optional<AnalysisMatchScore> scored = analysisMatch(m, *row);
    if (!scored) continue;
    const double x = std::exp(-std::log(2.0) * ageHours(*m.playedAt, cutoff) / kHalfLifeHours);
    ++out.scoredGames;
    if (scored->compared) {
      ++out.comparedGames;
      if (row->roles && m.performance && m.performance->basis != "position") {
        positionUncertain = true;
      }
    }
    for (const PerformanceMetric& metric : scored->metrics) {
      // Skips just this metric; the game's own score still counts below.
      const std::optional<double> s = usableMetricScore(metric.score);
      if (!s) continue;
      MetricSum& sum = metricSum(sums, metric.key);
      sum.weighted += *s * x;
      sum.weight += x;
      ++sum.games;
    }
    totalWeight += x;
    weightedTotal += scored->score * x;
    squaredWeights += x * x;
  }
  // Games may already be counted here, but without a score the divisions below would be 0 / 0.
  if (out.scoredGames == 0) return out;

  // Effective number of games: equal weights give the plain count, uneven ones less.
  const double n = totalWeight * totalWeight / squaredWeights;
  const double a = n / (kShrinkGames + n);
  // Rounded before grading, so the grade always agrees with the score that is stored.
  const double score = roundOneDecimal(kNeutralScore * (1 - a) + a * weightedTotal / totalWeight);
  out.score = score;
  out.grade = std::string(analysisGrade(score));
  out.state = "ready";
  if (row->arena) {
    out.basis = "placement";
  } else if (out.comparedGames == out.scoredGames) {
    out.basis = "comparative";
  } else if (out.comparedGames > 0) {
    out.basis = "mixed";
  } else {
    out.basis = "basic";
  }
  // Counts are bounded by the list size; in 64 bits the products cannot overflow.
  const int64_t scoredGames = out.scoredGames;
  const int64_t comparedGames = out.comparedGames;
  // Doubling keeps the test in integers: 3 compared of 6 gives 6 > 6, which is false, so exactly
  // half is enough.
  out.provisional = scoredGames < kProvisionalBelow || !complete || positionUncertain ||
                    (!row->arena && scoredGames > 2 * comparedGames);
  if (out.provisional) {
    out.confidence = "low";
  } else if (scoredGames >= kHighConfidenceGames && n >= kHighConfidenceEffective &&
             (row->arena || 5 * comparedGames >= 4 * scoredGames)) {
    out.confidence = "high";
  } else {
    out.confidence = "medium";
  }
  // Sums stand in the order their keys were first met; sorting makes the output independent of the
  // input order.
  std::sort(sums.begin(), sums.end(),
            [](const MetricSum& l, const MetricSum& r) { return l.key < r.key; });
  out.metrics.reserve(sums.size());
  for (const MetricSum& s : sums) {
    out.metrics.push_back({s.key, roundOneDecimal(s.weighted / s.weight), s.games});
  }
  return out;
}

std::optional<PlayerAnalysis> BuildPlayerAnalysis(const std::vector<Match>& matches, int queueId,
                                                  WallTime cutoff, bool complete) {
  // The pointers refer to the caller's vector and are needed only until the call below returns.
  std::vector<const Match*> list;
  list.reserve(matches.size());
  for (const Match& m : matches) list.push_back(&m);
  return BuildPlayerAnalysisOf(list, queueId, cutoff, complete);
}

}  // namespace mq::analysis
