// Match statistics: the remake rule, the aggregate a player row carries for its history, and
// attaching a freshly read history to a player row.
//
// Thread-safety: pure functions; ApplyHistory changes only the participant it is given.
#pragma once

#include <span>
#include <vector>

#include "base/clock.h"
#include "core/match.h"
#include "core/session.h"

namespace mq::core {

// Early surrender within 0 to 300 seconds in a queue that is not an Arena queue.
bool IsRemake(const Match& m);

// Counts, win rate and KDA over the list; remakes count as games and in nothing else.
Stats CalculateStats(const std::vector<Match>& matches);
// The same over matches held elsewhere, so that windows selected from one list are not copied.
Stats CalculateStatsOf(std::span<const Match* const> matches);

// Puts `result` onto `p`. A regional-service failure state never wipes a history the row
// already holds: the row keeps its matches and only notes the service state.
void ApplyHistory(Participant& p, const HistoryResult& result, WallTime now);
void ApplyHistory(Participant& p, const HistoryResult& result);

}  // namespace mq::core
