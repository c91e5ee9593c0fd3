// Team ratings: the players of each side ranked by their analysis score in the queue being
// played, each with a place within its own team, the place's label and a one-line reason.
// Runs on every snapshot publication; every text is part of the user interface.
//
// Thread-safety: pure functions apart from writing the ratings into the list they are given.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis_records.h"
#include "core/scout_report.h"
#include "core/session.h"

namespace mq::analysis {

// The players of one side of a Summoner's Rift game.
inline constexpr size_t kTeamSize = 5;

// The label of each place, place 1 first.
inline constexpr std::array<std::string_view, 5> kTeamRatingLabels = {"大腿", "主力", "中坚",
                                                                      "待起势", "需支援"};

// Replaces every participant's rating: both sides are rated for `queueId` unless the queue
// is not in the catalog or is an Arena queue.
void ApplyTeamRatings(std::vector<core::Participant>& participants, int queueId);
// Rates the members of one side ("ally" or "enemy"); a side of more than five gets nothing.
void rateTeam(std::vector<core::Participant>& participants, int queueId, std::string_view team);

// Why a player stands where it does: its best or weakest measured metric, or a general word.
std::string AnalysisReason(const core::PlayerAnalysis* analysis);

// The participant's scouting entry for the queue: only for a known identity with a report
// that has one (the first such entry); otherwise null.
const core::ScoutQueue* participantScoutQueue(const core::Participant& p, int queueId);

}  // namespace mq::analysis
