/*
 * Ranks each side's players by analysis score and attaches a shared, immutable rating to each
 * player it can rank. ApplyTeamRatings clears old results, checks the queue against the catalog,
 * then runs rateTeam once per side. rateTeam collects members whose score passes ratedScore, sorts
 * them and asks AnalysisReason for the wording. Nothing is kept between calls; the participants
 * carry the result.
 */
#include "analysis/team_rating.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/identity.h"
#include "core/modes.h"

namespace mq::analysis {

using core::Participant;
using core::PerformanceMetric;
using core::PlayerAnalysis;

namespace {

// Both bounds are inclusive: 6.5 already counts as strong and 3.5 as weak, while scores strictly
// between them name no metric.
constexpr double kStrongMetric = 6.5;
constexpr double kWeakMetric = 3.5;

// Only these metrics are named in a reason; "kda" and "outcome" are not.
constexpr std::pair<std::string_view, std::string_view> kMetricLabels[] = {
    {"damage", "输出"},    {"gold", "经济"},      {"participation", "参团"}, {"survival", "生存"},
    {"cs", "补刀"},        {"vision", "视野"},    {"taken", "承伤"},         {"healing", "治疗"},
    {"shielding", "护盾"}, {"placement", "名次"},
};

// An unknown key gives an empty view, which AnalysisReason takes as the signal to skip the metric.
std::string_view metricLabel(std::string_view key) {
  for (const auto& [k, label] : kMetricLabels) {
    if (k == key) return label;
  }
  return {};
}

// The analysis score when it can rank a player.
std::optional<double> ratedScore(const Participant& p, int queueId) {
  const core::ScoutQueue* q = participantScoutQueue(p, queueId);
  if (!q || !q->analysis || !q->analysis->score) return std::nullopt;
  const double s = *q->analysis->score;
  // NaN would pass both range comparisons and then break the ordering the sort relies on, hence
  // the explicit finite test. 0 and 10 themselves are valid.
  if (!std::isfinite(s) || s < 0 || s > 10) return std::nullopt;
  return s;
}

}  // namespace

const core::ScoutQueue* participantScoutQueue(const Participant& p, int queueId) {
  // The pointer returned below refers into the participant's report and must not outlive it.
  if (p.identityState != core::kIdentityKnown || !p.scout) return nullptr;
  for (const core::ScoutQueue& q : p.scout->queues) {
    if (q.queueId == queueId) return &q;
  }
  return nullptr;
}

std::string AnalysisReason(const PlayerAnalysis* analysis) {
  if (!analysis || !analysis->score) return "资料不足";
  if (analysis->basis == "basic") return "基础摘要评级";
  const PerformanceMetric* best = nullptr;
  const PerformanceMetric* worst = nullptr;
  for (const PerformanceMetric& m : analysis->metrics) {
    if (m.games <= 0 || metricLabel(m.key).empty() || !std::isfinite(m.score)) continue;
    // Strict comparisons: among equal scores the first in the list stays.
    if (!best || m.score > best->score) best = &m;
    if (!worst || m.score < worst->score) worst = &m;
  }
  // Strength is tested first, so metrics at 8 and 1 yield the strong wording. With a single usable
  // metric, best and worst are the same entry.
  if (best && best->score >= kStrongMetric) return std::string(metricLabel(best->key)) + "较好";
  if (worst && worst->score <= kWeakMetric) return std::string(metricLabel(worst->key)) + "偏弱";
  return "表现较均衡";
}

void rateTeam(std::vector<Participant>& participants, int queueId, std::string_view team) {
  struct Member {
    Participant* p;
    double score;
  };
  std::vector<Member> rated;
  size_t members = 0;
  for (Participant& p : participants) {
    if (p.team != team) continue;
    // Unrated members count too. Leaving during collection means no rating has been written yet
    // for an oversized side.
    if (++members > kTeamSize) return;
    if (std::optional<double> s = ratedScore(p, queueId)) rated.push_back({&p, *s});
  }
  std::stable_sort(rated.begin(), rated.end(),
                   [](const Member& l, const Member& r) { return l.score > r.score; });
  int place = 0;
  for (size_t i = 0; i < rated.size(); ++i) {
    // Equal scores share a place and the next lower one skips ahead: 8.0, 7.5, 7.5, 6.1 give 1, 2,
    // 2, 4. The first pass sets place to 1, so the label index starts at 0.
    if (i == 0 || rated[i].score < rated[i - 1].score) place = static_cast<int>(i) + 1;
    core::TeamRating r;
    r.queueId = queueId;
    r.place = place;
    r.rated = static_cast<int>(rated.size());
    r.label = std::string(kTeamRatingLabels[place - 1]);
    // ratedScore has already found this same entry with an analysis, which is what permits both
    // dereferences.
    r.reason = AnalysisReason(&*participantScoutQueue(*rated[i].p, queueId)->analysis);
    rated[i].p->teamRating = std::make_shared<const core::TeamRating>(std::move(r));
  }
}

void ApplyTeamRatings(std::vector<Participant>& participants, int queueId) {
  // Clearing precedes the catalog test so that a queue without ratings leaves no stale ones
  // behind.
  for (Participant& p : participants) p.teamRating.reset();
  const core::ScoutMode* row = core::ScoutModeFor(queueId);
  if (!row || row->arena) return;
  rateTeam(participants, queueId, core::kTeamAlly);
  rateTeam(participants, queueId, core::kTeamEnemy);
}

}  // namespace mq::analysis
