// Merging a newly built scouting report into the one already held for a player. While the
// scouting worker pages through a history it rebuilds the report many times, and a later
// report can rest on fewer matches than the one held: then the previous content stays and is
// only improved queue by queue.
//
// Thread-safety: pure functions; the previous report is never changed.
#pragma once

#include <string_view>
#include <vector>

#include "core/scout_report.h"

namespace mq::analysis {

inline constexpr std::string_view kRetainedMessage = "保留上次统计";

// The report to store, given the one held (null when none) and the new one.
core::ScoutReport MergeScoutReports(const core::ScoutReport* previous, core::ScoutReport next);

// True when the new entry of a queue carries more evidence than the previous one.
bool scoutQueueImproved(const core::ScoutQueue& previous, const core::ScoutQueue& next);
// Moves the champion entries of `queueId` from `champions` (the new report's list) into
// `merged`.
void mergeScoutHeroes(core::ScoutReport& merged, const std::vector<core::ScoutChampion>& champions,
                      int queueId);

}  // namespace mq::analysis
