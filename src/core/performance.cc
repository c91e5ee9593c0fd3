/*
 * Scores one player in one game by comparing raw metric values with the mean of a small group from
 * the same game. matchPerformance first rejects games of the wrong shape, then builds a normalised
 * participant list that the cohort, value and mean helpers all work on. The cohort's role selects
 * the weights, and each measurable metric adds a score from 0 to 10 to a weighted mean. Missing
 * data travels as nullopt: it drops a metric, and too few remaining metrics drop the whole score.
 * Nothing is kept between calls.
 */
#include "core/performance.h"

#include <algorithm>
#include <set>

namespace mq::core {
namespace {

// Inclusive, and used only together with the early-surrender flag: 300 seconds gives no score, 301
// does.
constexpr int64_t kRemakeSeconds = 300;
constexpr double kMinWeightSum = 0.5;
constexpr size_t kMinMetrics = 3;

// Zero is a real measurement; a negative number counts as missing.
bool present(const OptInt& v) { return v.has_value() && *v >= 0; }

// Team kills of `team`: none when a teammate's kills are unknown or the sum is not above 0.
std::optional<double> teamKills(const std::vector<HistoryParticipant>& all, int64_t team) {
  double sum = 0;
  for (const HistoryParticipant& q : all) {
    if (q.teamId != team) continue;
    // A partial sum would be too small and would inflate everyone's participation, so one unknown
    // value voids the team's total.
    if (!present(q.stats.kills)) return std::nullopt;
    sum += static_cast<double>(*q.stats.kills);
  }
  if (sum <= 0) return std::nullopt;
  return sum;
}

}  // namespace

// Each table adds up to 1. The role is a position word or a champion class, compared with case,
// and any word not named here gets one of the last two tables.
std::map<std::string, double> performanceWeights(std::string_view role, bool positions) {
  if (role == "UTILITY" || role == "Support") {
    if (positions) {
      return {{"damage", 0.1},
              {"gold", 0.15},
              {"participation", 0.25},
              {"survival", 0.2},
              {"vision", 0.3}};
    }
    return {{"damage", 0.1},   {"gold", 0.15},    {"participation", 0.25},
            {"survival", 0.2}, {"healing", 0.15}, {"shielding", 0.15}};
  }
  // Ignores positions, so a Tank compared by class in a queue with positions is still weighed on
  // damage taken.
  if (role == "Tank") {
    return {{"damage", 0.15},
            {"gold", 0.15},
            {"participation", 0.2},
            {"survival", 0.15},
            {"taken", 0.35}};
  }
  if (positions) {
    return {{"damage", 0.25},  {"gold", 0.2}, {"participation", 0.2},
            {"survival", 0.2}, {"cs", 0.1},   {"vision", 0.05}};
  }
  return {{"damage", 0.3}, {"gold", 0.25}, {"participation", 0.25}, {"survival", 0.2}};
}

// Returns the raw value in the metric's own unit; values are comparable only under the same key.
// An unknown key gives none.
std::optional<double> performanceValue(const HistoryParticipant& p,
                                       const std::vector<HistoryParticipant>& all,
                                       std::string_view key) {
  const HistoryStats& s = p.stats;
  auto single = [](const OptInt& v) -> std::optional<double> {
    if (!present(v)) return std::nullopt;
    return static_cast<double>(*v);
  };
  if (key == "damage") return single(s.totalDamageDealtToChampions);
  if (key == "gold") return single(s.goldEarned);
  if (key == "participation") {
    if (!present(s.kills) || !present(s.assists)) return std::nullopt;
    const std::optional<double> team = teamKills(all, p.teamId);
    if (!team) return std::nullopt;
    const double own = static_cast<double>(*s.kills) + static_cast<double>(*s.assists);
    // More kills and assists than the team has kills means inconsistent data, so there is no
    // value. Otherwise the result stays within 0 to 1: 7 + 8 of 25 team kills gives 0.6.
    if (own > *team) return std::nullopt;
    return own / *team;
  }
  if (key == "survival") {
    if (!present(s.deaths)) return std::nullopt;
    // Turns deaths into a value where higher is better; the added 1 keeps zero deaths from
    // dividing by zero. 0 deaths give 1, 4 give 0.2.
    return 1.0 / (static_cast<double>(*s.deaths) + 1.0);
  }
  if (key == "cs") {
    if (!present(s.totalMinionsKilled) || !present(s.neutralMinionsKilled)) return std::nullopt;
    return static_cast<double>(*s.totalMinionsKilled) +
           static_cast<double>(*s.neutralMinionsKilled);
  }
  if (key == "vision") return single(s.visionScore);
  if (key == "taken") return single(s.totalDamageTaken);
  if (key == "healing") return single(s.totalHeal);
  if (key == "shielding") return single(s.totalDamageShieldedOnTeammates);
  return std::nullopt;
}

std::optional<double> performanceMean(const std::vector<HistoryParticipant>& group,
                                      const std::vector<HistoryParticipant>& all,
                                      std::string_view key) {
  if (group.empty()) return std::nullopt;
  double sum = 0;
  for (const HistoryParticipant& m : group) {
    const std::optional<double> v = performanceValue(m, all, key);
    // One member without a value voids the mean, so a metric is never judged against only part of
    // the group.
    if (!v) return std::nullopt;
    sum += *v;
  }
  return sum / static_cast<double>(group.size());
}

// Tries the position pair first, then the champion class. Members are copied from the full list,
// so the player's own entry normally counts in the mean.
PerformanceCohort performanceCohort(const HistoryGame& game, const HistoryParticipant& player,
                                    const std::vector<HistoryParticipant>& all) {
  const ScoutMode* row = catalogRow(game.queueId);
  const std::string position = historyPosition(game, player);
  if (row && row->roles && !position.empty()) {
    std::vector<HistoryParticipant> same;
    for (const HistoryParticipant& q : all) {
      if (historyPosition(game, q) == position) same.push_back(q);
    }
    // Needs exactly one player per team. Three in a position, or two on the same team, fall
    // through to the class comparison.
    if (same.size() == 2 && same[0].teamId != same[1].teamId) {
      return {std::move(same), "position", position};
    }
  }
  const std::string_view cls = championClassOf(player.championId);
  if (!cls.empty()) {
    std::vector<HistoryParticipant> same;
    for (const HistoryParticipant& q : all) {
      if (championClassOf(q.championId) == cls) same.push_back(q);
    }
    // Team does not matter here: two teammates of the same class already form a group.
    if (same.size() >= 2) return {std::move(same), "class", std::string(cls)};
  }
  return {};
}

std::optional<MatchPerformance> matchPerformance(const HistoryGame& game,
                                                 const HistoryParticipant& playerIn) {
  const ScoutMode* row = catalogRow(game.queueId);
  if (!row || row->arena) return std::nullopt;
  // A game without a map id passes; only a map that contradicts the catalog row is refused.
  if (game.mapId && *game.mapId != row->mapId) return std::nullopt;
  if (game.participants.size() != 10) return std::nullopt;
  // Both the flag and a known duration are needed, so an early surrender without a duration is
  // still scored.
  if (playerIn.stats.gameEndedInEarlySurrender.value_or(false) && game.gameDuration &&
      *game.gameDuration <= kRemakeSeconds) {
    return std::nullopt;
  }

  std::vector<HistoryParticipant> all;
  all.reserve(game.participants.size());
  std::set<int64_t> seen;
  int blue = 0;
  int red = 0;
  for (const std::optional<HistoryParticipant>& slot : game.participants) {
    if (!slot) return std::nullopt;
    HistoryParticipant q = normalizeHistoryParticipant(*slot);
    // Set before grouping, because the class lookup reads championId directly.
    q.championId = historyChampion(q);
    // insert reports false for an id already seen, so a duplicate rejects the game just as an id
    // below 1 does.
    if (q.participantId < 1 || !seen.insert(q.participantId).second) return std::nullopt;
    if (q.teamId == 100) {
      ++blue;
    } else if (q.teamId == 200) {
      ++red;
    } else {
      return std::nullopt;
    }
    all.push_back(std::move(q));
  }
  if (blue != 5 || red != 5) return std::nullopt;

  // Prepared exactly like the list entries, so the player's values and the group's mean rest on
  // the same fields.
  HistoryParticipant player = normalizeHistoryParticipant(playerIn);
  player.championId = historyChampion(player);

  const PerformanceCohort cohort = performanceCohort(game, player, all);
  if (cohort.members.size() < 2) return std::nullopt;

  // Uses the queue's roles flag, not the cohort's basis: a class group in a queue with positions
  // still gets the weights with cs or vision.
  const std::map<std::string, double> weights = performanceWeights(cohort.role, row->roles);
  MatchPerformance out;
  out.version = kPerformanceVersion;
  out.basis = cohort.basis;
  double total = 0;
  double weightSum = 0;
  // Walks the fixed key list instead of the map, whose alphabetical order would otherwise become
  // the order of the metrics.
  for (std::string_view key : kPerformanceMetricKeys) {
    auto w = weights.find(std::string(key));
    if (w == weights.end() || w->second == 0) continue;
    const std::optional<double> value = performanceValue(player, all, key);
    const std::optional<double> mean = performanceMean(cohort.members, all, key);
    // Guards the division below; a group whose mean is 0 skips the metric instead of scoring it.
    if (!value || !mean || !(*mean > 0)) continue;
    // Matching the mean scores 5 and twice the mean reaches the cap. With 15000 against 5000 the
    // mean is 10000, and 5 * 15000 / 10000 = 7.5.
    const double score = std::clamp(5.0 * *value / *mean, 0.0, 10.0);
    PerformanceMetric m;
    m.key = std::string(key);
    m.score = score;
    m.games = 1;
    out.metrics.push_back(std::move(m));
    total += score * w->second;
    weightSum += w->second;
  }
  if (out.metrics.size() < kMinMetrics || weightSum < kMinWeightSum) return std::nullopt;
  // Dividing by the weights actually used keeps skipped metrics from lowering the score. Scores 6,
  // 4 and 8 at weights 0.3, 0.25 and 0.25 total 4.8, and 4.8 / 0.8 = 6.
  out.score = total / weightSum;
  return out;
}

}  // namespace mq::core
