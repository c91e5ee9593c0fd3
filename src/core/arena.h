// Arena placements: whether a game record's placement for the target can be trusted, how many
// two-player teams the game had, the identities a regional Arena record lacks, and the
// placement aggregate over a list of matches.
//
// A damaged or partial record gives no placement (or no team count) rather than a wrong one,
// so every placement is checked against the other players' reports.
//
// Thread-safety: pure functions on values the caller owns.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/history_record.h"
#include "core/match.h"

namespace mq::core {

inline constexpr int64_t kMaxArenaPlace = 32;
inline constexpr size_t kMaxArenaParticipants = 64;

// Placements from 1 to 32 are valid.
inline bool validArenaPlace(int64_t place) { return place >= 1 && place <= kMaxArenaPlace; }

std::optional<ArenaResult> arenaResult(const HistoryGame& game, const HistoryParticipant& target);
// The number of two-player teams, or 0 when the roster cannot be verified.
int arenaTeamCount(const HistoryGame& game);
bool arenaRosterVerified(const HistoryGame& game);
// Identities (participant id and PUUID only) for a regional Arena record's participants,
// built from the PUUIDs its metadata lists; none when the two lists do not pair up exactly.
std::optional<std::vector<HistoryIdentity>> sgpArenaIdentities(
    const std::vector<nlohmann::json>& participants, const std::vector<std::string>& expected);

// Placement aggregate over the Arena matches of the list; none when the list holds none.
std::optional<ArenaStats> CalculateArenaStats(const std::vector<Match>& matches);
std::optional<ArenaStats> CalculateArenaStatsOf(std::span<const Match* const> matches);

}  // namespace mq::core
