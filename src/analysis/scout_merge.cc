/*
 * Chooses between storing a new scouting report as it is and folding it into the held one.
 * MergeScoutReports first tries the cases where the new report replaces the held one outright;
 * otherwise it works on a copy of the held report and walks the new queues. A queue that is
 * missing there or that scoutQueueImproved accepts is taken over, and mergeScoutHeroes then brings
 * the champion entries of that queue along, so queue and champion figures change together.
 */
#include "analysis/scout_merge.h"

#include <algorithm>
#include <string>

namespace mq::analysis {

using core::ScoutChampion;
using core::ScoutHeroQueue;
using core::ScoutQueue;
using core::ScoutReport;

namespace {

// Both reports speak of the same season.
bool sameSeason(const ScoutReport& previous, const ScoutReport& next) {
  if (!previous.season && !next.season) return true;
  if (previous.season && next.season) return previous.season->start == next.season->start;
  // Without a season of its own, the new report belongs to the held season when its fetch time
  // falls in it; the end itself is already outside.
  if (previous.season) {
    return next.fetchedAt >= previous.season->start && next.fetchedAt < previous.season->end;
  }
  return false;
}

}  // namespace

bool scoutQueueImproved(const ScoutQueue& previous, const ScoutQueue& next) {
  // Analysis and arena gains are checked before coverage, so they count even when the 30-day
  // coverage was lost.
  if (const auto& a = next.analysis) {
    const auto& old = previous.analysis;
    if (!old && a->scoredGames >= 1) return true;
    if (old && (a->scoredGames > old->scoredGames || a->comparedGames > old->comparedGames)) {
      return true;
    }
  }
  if (const auto& arena = next.month.arena) {
    const core::ArenaStats old = previous.month.arena.value_or(core::ArenaStats{});
    if (arena->placementGames > old.placementGames || arena->topHalfGames > old.topHalfGames) {
      return true;
    }
  }
  // Losing the 30-day coverage is never an improvement, whatever the counts say.
  if (previous.coverage && next.coverage &&
      previous.coverage->complete30 != next.coverage->complete30) {
    return next.coverage->complete30;
  }
  return next.month.outcomeGames > previous.month.outcomeGames ||
         next.month.kdaGames > previous.month.kdaGames || next.month.games > previous.month.games;
}

void mergeScoutHeroes(ScoutReport& merged, const std::vector<ScoutChampion>& champions,
                      int queueId) {
  for (const ScoutChampion& c : champions) {
    auto held = std::find_if(merged.champions.begin(), merged.champions.end(),
                             [&](const ScoutChampion& h) { return h.championId == c.championId; });
    // A champion the held list lacks comes in whole, with its entries for other queues too.
    if (held == merged.champions.end()) {
      merged.champions.push_back(c);
      continue;
    }
    if (c.mastery) held->mastery = c.mastery;
    for (const ScoutHeroQueue& q : c.queues) {
      if (q.queueId != queueId) continue;
      auto at = std::find_if(held->queues.begin(), held->queues.end(),
                             [&](const ScoutHeroQueue& h) { return h.queueId == queueId; });
      if (at == held->queues.end()) {
        held->queues.push_back(q);
      } else {
        *at = q;
      }
    }
  }
}

ScoutReport MergeScoutReports(const ScoutReport* previous, ScoutReport next) {
  // Reading one match is enough to replace a held report that does not cover 30 days; with 0 read,
  // the held one can still stay.
  if (!previous || next.state == "ready" || next.read >= previous->read ||
      (!previous->complete30 && next.read >= 1)) {
    return next;
  }
  if (!sameSeason(*previous, next)) return next;

  ScoutReport merged = *previous;
  merged.responseId = next.responseId;
  merged.modelVersion = std::max(previous->modelVersion, next.modelVersion);
  merged.state = next.state;
  merged.retained = true;
  merged.message = std::string(kRetainedMessage);
  for (const ScoutQueue& q : next.queues) {
    auto held = std::find_if(merged.queues.begin(), merged.queues.end(),
                             [&](const ScoutQueue& h) { return h.queueId == q.queueId; });
    if (held == merged.queues.end()) {
      merged.queues.push_back(q);
    } else if (scoutQueueImproved(*held, q)) {
      *held = q;
    } else {
      continue;
    }
    mergeScoutHeroes(merged, next.champions, q.queueId);
  }
  return merged;
}

}  // namespace mq::analysis
