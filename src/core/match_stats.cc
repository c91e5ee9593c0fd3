/*
 * Folds a list of matches into counts, win rate, KDA and Arena figures, and puts a newly read
 * history on a player row. Both public aggregates run one template, which reads matches directly
 * or through pointers. ApplyHistory recomputes the aggregate whenever it replaces the matches, so
 * the row's stats follow its history.
 */
#include "core/match_stats.h"

#include <type_traits>

#include "core/arena.h"

namespace mq::core {
namespace {
constexpr int kRemakeSeconds = 300;

const Match& matchOf(const Match& m) { return m; }
// Entries are dereferenced unchecked, so a list of pointers must not contain null.
const Match& matchOf(const Match* m) { return *m; }

template <class List>
Stats calculateStats(const List& matches) {
  Stats s;
  // Sums in floating point: hostile documents may carry huge counts.
  double kills = 0;
  double deaths = 0;
  double assists = 0;
  for (const auto& entry : matches) {
    const Match& m = matchOf(entry);
    ++s.games;
    if (IsRemake(m)) {
      ++s.remakes;
      continue;
    }
    // A game without a known result enters neither side of the win rate; an Arena game is left out
    // too but still reaches the KDA sums.
    if (m.win && !isArenaQueue(m.queueId)) {
      ++s.outcomeGames;
      if (*m.win) {
        ++s.wins;
      } else {
        ++s.losses;
      }
    }
    if (m.kills && m.deaths && m.assists) {
      ++s.kdaGames;
      kills += static_cast<double>(*m.kills);
      deaths += static_cast<double>(*m.deaths);
      assists += static_cast<double>(*m.assists);
    }
  }
  if constexpr (std::is_same_v<List, std::vector<Match>>) {
    s.arena = CalculateArenaStats(matches);
  } else {
    s.arena = CalculateArenaStatsOf(matches);
  }
  if (s.outcomeGames > 0) s.winRate = s.wins * 100.0 / s.outcomeGames;
  // Zero deaths divide by 1, so 10 kills and 5 assists give 15.
  if (s.kdaGames > 0) s.kda = (kills + assists) / (deaths == 0 ? 1.0 : deaths);
  return s;
}
}  // namespace

bool IsRemake(const Match& m) {
  if (isArenaQueue(m.queueId)) return false;
  if (!m.earlyEnd.value_or(false)) return false;
  return m.duration && *m.duration >= 0 && *m.duration <= kRemakeSeconds;
}

Stats CalculateStats(const std::vector<Match>& matches) { return calculateStats(matches); }

Stats CalculateStatsOf(std::span<const Match* const> matches) { return calculateStats(matches); }

void ApplyHistory(Participant& p, const HistoryResult& result, WallTime now) {
  const bool keep =
      result.meta.service.has_value() && p.historyMeta.fetchedAt.has_value() && !p.history.empty();
  // Returning here leaves fetchedAt, stale and stats describing the matches that are kept.
  if (keep) {
    p.historyMeta.service = result.meta.service;
    p.historyMeta.checkedAt = now;
    p.cached = true;
    p.historyState = "ready";
    p.error.clear();
    return;
  }
  p.history = result.matches;
  p.historyMeta = result.meta;
  p.historyMeta.checkedAt = now;
  if (!p.historyMeta.fetchedAt) p.historyMeta.fetchedAt = now;
  p.cached = false;
  p.stale = false;
  p.stats = CalculateStats(result.matches);
  p.error.clear();
  p.historyState = result.matches.empty() ? "empty" : "ready";
}

void ApplyHistory(Participant& p, const HistoryResult& result) {
  ApplyHistory(p, result, RealClock()->Now());
}

}  // namespace mq::core
