// Match builders shared by the analysis tests: a game described by the few facts a test
// cares about, played a given time before a fixed cut-off.
//
// Thread-safety: test helpers on values the caller owns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/match.h"
#include "core/scout_report.h"

namespace mq::analysis::testing {

// 2026-01-01T00:00:00Z.
inline const WallTime kCutoff{std::chrono::seconds(1767225600)};

struct Game {
  int64_t id = 1;
  int queue = 420;
  std::chrono::seconds age{0};  // before kCutoff; negative is after it
  bool played = true;           // false: no play time
  std::optional<int> map{};
  int champion = 0;
  std::optional<bool> win{};
  std::optional<int> kills{};
  std::optional<int> deaths{};
  std::optional<int> assists{};
  std::optional<double> perf{};  // a performance score with three metrics of that score
  std::string basis = "position";
  std::vector<core::PerformanceMetric> metrics{};  // replaces the three metrics when set
  std::optional<int> teams{};                      // Arena result
  std::optional<int> place{};
  bool remake = false;
  std::string position{};
};

inline core::Match match(const Game& g) {
  core::Match m;
  m.gameId = g.id;
  m.queueId = g.queue;
  if (g.played) m.playedAt = kCutoff - g.age;
  m.mapId = g.map;
  m.championId = g.champion;
  m.win = g.win;
  m.kills = g.kills;
  m.deaths = g.deaths;
  m.assists = g.assists;
  m.position = g.position;
  m.duration = g.remake ? 200 : 1800;
  if (g.remake) m.earlyEnd = true;
  if (g.perf) {
    core::MatchPerformance p;
    p.score = *g.perf;
    p.basis = g.basis;
    p.metrics = g.metrics.empty() ? std::vector<core::PerformanceMetric>{{"damage", *g.perf, 1},
                                                                         {"gold", *g.perf, 1},
                                                                         {"survival", *g.perf, 1}}
                                  : g.metrics;
    m.performance = p;
  }
  if (g.place) m.arena = core::ArenaResult{*g.place, g.teams};
  return m;
}

inline std::vector<core::Match> matches(std::initializer_list<Game> games) {
  std::vector<core::Match> out;
  for (const Game& g : games) out.push_back(match(g));
  return out;
}

// The report's entry for a queue; a test failure when there is none.
inline const core::ScoutQueue& queueOf(const core::ScoutReport& r, int id) {
  for (const core::ScoutQueue& q : r.queues) {
    if (q.queueId == id) return q;
  }
  ADD_FAILURE() << "no queue " << id;
  return r.queues.front();
}

}  // namespace mq::analysis::testing
