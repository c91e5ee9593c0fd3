// Roster rows for the rating and brief tests: a player whose scouting report holds one
// queue entry with the analysis and 30-day figures a test names.
//
// Thread-safety: test helpers on values the caller owns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis_records.h"
#include "core/scout_report.h"
#include "core/session.h"

namespace mq::analysis::testing {

struct Player {
  std::string key;
  std::string team = "ally";
  std::optional<double> score{};  // none: the entry has an analysis without a score
  bool known = true;
  bool report = true;  // false: no scouting report at all
  bool analysis = true;
  std::string state = "ready";  // the report's state
  int queue = 420;              // the queue of the report's one entry
  std::string basis = "comparative";
  bool provisional = false;
  int scored = 10;
  std::vector<core::PerformanceMetric> metrics{};
  std::optional<double> winRate{};
  std::optional<double> kda{};
};

inline core::Participant player(const Player& s) {
  core::Participant p = core::NewParticipant();
  p.key = s.key;
  p.puuid = s.key;
  p.team = s.team;
  p.identityState = s.known ? "known" : "unavailable";
  if (!s.report) return p;
  core::ScoutQueue q;
  q.queueId = s.queue;
  if (s.analysis) {
    core::PlayerAnalysis a;
    a.score = s.score;
    if (s.score) a.state = "ready";
    a.basis = s.basis;
    a.provisional = s.provisional;
    a.scoredGames = s.scored;
    a.metrics = s.metrics;
    q.analysis = a;
  }
  q.month.winRate = s.winRate;
  q.month.kda = s.kda;
  auto r = std::make_shared<core::ScoutReport>();
  r->state = s.state;
  r->queues.push_back(q);
  p.scout = r;
  return p;
}

inline std::vector<core::Participant> players(std::initializer_list<Player> list) {
  std::vector<core::Participant> out;
  for (const Player& s : list) out.push_back(player(s));
  return out;
}

}  // namespace mq::analysis::testing
