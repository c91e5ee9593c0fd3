// The match-detail parser: the client's document of one game (a game record of the client's
// history format plus its `teams`) becomes the game's scoreboard, a MatchDetail: every
// player's summary with shown name and target flag, the objective counts of teams 100 and 200,
// and each player's share of the team's damage, gold and kills.
//
// Errors are plain texts without a catalog code; on any failure no partial detail is returned.
//
// Thread-safety: pure functions of their arguments (and the current time).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/match.h"

namespace mq::core {

inline constexpr std::size_t kDetailMaxParticipants = 64;

inline constexpr std::string_view kDetailDocumentInvalid = "对局详情格式或比赛编号不匹配";
inline constexpr std::string_view kDetailParticipantIdInvalid = "对局参与者编号缺失或重复";
inline constexpr std::string_view kDetailTargetNotUnique = "对局详情不能唯一核验目标玩家";

// Parses the game `gameId` for the player `targetPUUID`; connectionId stays 0.
Result<MatchDetail> ParseMatchDetail(std::string_view document, std::int64_t gameId,
                                     std::string_view targetPUUID);
Result<MatchDetail> ParseMatchDetail(std::string_view document, std::int64_t gameId,
                                     std::string_view targetPUUID, WallTime now);

// `value`'s percentage of the sum of `metric` over the players of team `teamId`; absent when
// the value is absent, any of those players lacks the metric, or the sum is not above 0 or is
// below the value.
std::optional<double> teamShare(const std::vector<MatchPlayer>& players, int teamId,
                                std::optional<std::int64_t> value,
                                const std::function<std::optional<int>(const Match&)>& metric);

}  // namespace mq::core
