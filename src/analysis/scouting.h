// The scouting report: what a player has played, per champion and per queue, over the season
// and the two recent windows (the 12 hours and the 30 days before the cut-off), with the
// champion masteries, the positions played and the graded analysis of each queue. The
// scouting worker builds one each time it wants a report from the matches it has read.
//
// Thread-safety: pure functions of their arguments; the caller passes the cut-off.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "core/match.h"
#include "core/modes.h"
#include "core/profile.h"
#include "core/scout_report.h"

namespace mq::analysis {

using MatchRefs = std::vector<const core::Match*>;
// Matches by champion id, list order kept within each group.
using ChampionMatches = std::unordered_map<int, MatchRefs>;
using MasteryIndex = std::map<int, core::ChampionMastery>;

// The report of `matches` (any order, repeats allowed) at `cutoff`. The three flags say
// whether the matches read cover the whole season, the last 12 hours and the last 30 days.
// Fields the scouting worker owns (progress, messages, response id) keep their zero values.
core::ScoutReport BuildScoutReport(const std::vector<core::Match>& matches,
                                   const std::vector<core::ChampionMastery>& masteries,
                                   const std::optional<core::ScoutSeason>& season, WallTime cutoff,
                                   bool complete, bool complete12, bool complete30);

// One champion's entry: its season games, its mastery and one entry per queue (ranked queues
// over the season, the others over the 30 days).
core::ScoutChampion buildScoutChampion(int championId, const ChampionMatches& seasonal,
                                       const ChampionMatches& usable, const MasteryIndex& masteries,
                                       bool seasonComplete, WallTime cutoff);
// One queue's entry, without coverage.
core::ScoutQueue buildScoutQueue(const core::ScoutMode& row,
                                 std::span<const core::Match* const> seasonal,
                                 std::span<const core::Match* const> usable, WallTime cutoff,
                                 bool complete30);
ChampionMatches indexScoutChampions(std::span<const core::Match* const> matches);

}  // namespace mq::analysis
