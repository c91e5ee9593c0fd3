// Parsers of the regional match-history service's documents. Each game there is a record of
// metadata plus the game as an embedded object in a layout close to the client's. These
// parsers check that every record belongs to the expected platform and game, rewrite each game
// into the client's layout (normalizeSGPGame) and hand it to the client-format parsers, so the
// regional documents become the same records as the client's.
//
// `platform` is the platform id of the user's region, as the service writes it in
// `platformId`. Errors are plain texts without a catalog code.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/result.h"
#include "core/history_parser.h"
#include "core/match.h"

namespace mq::core {

inline constexpr std::size_t kSGPPageMaxRecords = 20;
inline constexpr std::size_t kSGPMaxParticipants = 64;

inline constexpr std::string_view kSGPParticipantsInvalid = "战绩参与者格式异常";
inline constexpr std::string_view kSGPPageInvalid = "完整战绩页格式异常";
inline constexpr std::string_view kSGPRecordUnverified = "战绩服务的比赛或大区无法核验";
inline constexpr std::string_view kSGPHistoryScope =
    "腾讯当前大区完整战绩分页；仅统计已核验目标玩家记录";
inline constexpr std::string_view kSGPDetailRecordUnverified = "对局详情服务的大区或比赛无法核验";
inline constexpr std::string_view kSGPDetailGameMismatch = "对局详情身份范围不匹配";
inline constexpr std::string_view kSGPTimelineTargetMissing = "时间线目标身份缺失";
inline constexpr std::string_view kSGPTimelineRecordUnverified = "时间线服务的大区或比赛无法核验";
inline constexpr std::string_view kSGPTimelineGameMismatch = "时间线对局编号不匹配";
inline constexpr std::string_view kSGPTimelineParticipantsInvalid = "时间线参与者编号重复或缺失";
inline constexpr std::string_view kSGPTimelineTargetUnverified = "时间线目标玩家无法核验";

// Rewrites one regional game object into the client's game-record layout. `metadataParticipants`
// is the record's raw metadata list of PUUIDs (used to rebuild Arena identities).
Result<json::Value> normalizeSGPGame(const json::Value& game,
                                     const json::Value& metadataParticipants);

// A history page of at most 20 records. Every record must belong to `platform`, or the whole
// page fails. The games then go through the client's history parser; as there, a page whose
// records all pass but hold no verifiable target returns its counts with the error.
ParsedHistory ParseSGPHistory(std::string_view page, std::string_view targetPuuid,
                              std::string_view platform);
ParsedHistory ParseSGPHistory(std::string_view page, std::string_view targetPuuid,
                              std::string_view platform, WallTime now);

// The game record of game `gameId`, as a scoreboard (see ParseMatchDetail).
Result<MatchDetail> ParseSGPMatchDetail(std::string_view record, std::int64_t gameId,
                                        std::string_view targetPuuid, std::string_view platform);
Result<MatchDetail> ParseSGPMatchDetail(std::string_view record, std::int64_t gameId,
                                        std::string_view targetPuuid, std::string_view platform,
                                        WallTime now);

// The timeline record of the game of `detail`. Exactly one participant listed in the record may
// carry `targetPuuid`, and it must be the detail's target player.
Result<MatchTimeline> ParseSGPTimeline(std::string_view record, std::string_view targetPuuid,
                                       std::string_view platform, const MatchDetail& detail);

}  // namespace mq::core
