// The plain rules behind TencentLCU's profile, rank, scouting, queue-history, grouping and chat
// reads: document decoders and comparisons that need no connection, so tests and fuzz targets
// reach them directly.
//
// Errors: where the reads answer with a catalog error it is made here; the texts below are the
// plain errors the reads give for their own rules, which the layer answering the user converts
// with its fallback code.
//
// Thread-safety: plain functions on values the caller owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/match.h"
#include "core/profile.h"
#include "core/scout_report.h"
#include "core/session.h"

namespace mq::source {

// --- Ranks and profiles ---

inline constexpr std::string_view kRankQueueSolo = "RANKED_SOLO_5x5";
inline constexpr std::string_view kRankQueueFlex = "RANKED_FLEX_SR";
inline constexpr std::string_view kRankSourceRegional = "sgp";
inline constexpr std::string_view kRankSourceClient = "lcu";

inline constexpr std::string_view kErrRankedFormat = "段位响应格式暂不兼容";
inline constexpr std::string_view kErrRankedIdentity = "段位返回身份不匹配";

inline constexpr std::string_view kRankMsgNoIdentity = "客户端未提供有效身份，无法查询段位";
inline constexpr std::string_view kRankMsgUnverified = "客户端未返回可核验段位，不能据此判断未定级";
inline constexpr std::string_view kRankMsgProfileTimeout = "玩家资料查询超时，可刷新重试";
inline constexpr std::string_view kRankMsgFailed = "段位查询失败，可重试";
inline constexpr std::string_view kRankMsgTimeout = "段位查询超时，可重试";
inline constexpr std::string_view kRankMsgCanceled = "段位查询已取消，可重试";

inline constexpr size_t kProfileIconMaxBytes = 262144;
inline constexpr int kProfileIconMaxSide = 512;

// The kept ranked entries of a ranked-stats document of either service ("sgp" or "lcu"), in
// queue order; a plain error when the document does not decode or names another player.
Result<std::vector<core::Rank>> decodeRankedStats(std::string_view body, std::string_view puuid,
                                                  std::string_view source);
// `current` completed from `earlier` of the same queue, and whether their tiers or divisions
// disagree.
std::pair<core::Rank, bool> mergeRankedQueue(const core::Rank& current, const core::Rank& earlier);

// The MIME type of an image body sniffed from its first bytes ("image/png", "image/jpeg",
// "image/gif", ...), empty when it is none the sniffing rules know.
std::string sniffImageType(std::string_view body);
// Width and height from a PNG or JPEG header; none when the header does not decode.
std::optional<std::pair<int, int>> imageSize(std::string_view body, std::string_view type);
// The data URL of an icon body, or empty when it is not a small enough PNG or JPEG.
std::string profileIconDataURL(std::string_view body);

// --- Scouting ---

inline constexpr std::string_view kErrSeasonUnavailable = "赛季范围暂未取得";
inline constexpr std::string_view kErrMasteryIdentity = "身份未提供";
inline constexpr std::string_view kErrMasteryFormat = "英雄经验格式暂不兼容";
inline constexpr std::string_view kErrMasteryMismatch = "英雄经验身份不匹配";
inline constexpr std::string_view kErrScoutRange = "对局统计范围无效";

inline constexpr Duration kMasteryLifetime = std::chrono::minutes(5);
inline constexpr size_t kMasteryCacheLimit = 64;
inline constexpr size_t kMasteryMaxEntries = 1000;
inline constexpr int kScoutOffsetLimit = 20000;
// A shared mastery load gives up after this even when its callers wait longer; the local
// API's own 5 s limit normally ends it first.
inline constexpr Duration kMasteryReadLimit = std::chrono::seconds(10);

// A mastery list with the time it was fetched.
struct MasteryRead {
  std::vector<core::ChampionMastery> items;
  WallTime at{};
};

// The current season of a season document, or a plain error when none is current at `now`.
Result<core::ScoutSeason> parseScoutSeason(std::string_view raw, WallTime now);
// The masteries of a mastery document of `puuid`, or a plain error.
Result<std::vector<core::ChampionMastery>> parseMasteries(std::string_view body,
                                                          std::string_view puuid);

// --- Queue-filtered history ---

inline constexpr int kVerifiableQueue = 2400;
inline constexpr int kQueueAuditMinGames = 21;
inline constexpr int kQueueAuditMaxCompared = 40;
inline constexpr Duration kQueueAuditLimit = std::chrono::seconds(45);

// The verdict of comparing a tagged history with the mixed one: its state and how many games
// were compared.
std::pair<std::string, int> compareQueueHistory(const std::vector<core::Match>& mixed,
                                                const std::vector<core::Match>& tagged,
                                                const std::vector<core::Match>& head, int queue);

// --- Grouping ---

inline constexpr std::string_view kErrGroupingUnconfirmed = "当前对局未确认";
inline constexpr std::string_view kErrGroupingToken = "当前对局授权不可用";
inline constexpr std::string_view kErrGroupingMissing = "当前对局分组不可用";
inline constexpr std::string_view kErrGroupingShape = "当前对局格式不可用";
inline constexpr std::string_view kErrGroupingOtherGame = "返回的对局与当前比赛不一致";
inline constexpr std::string_view kSGPCategoryGroup = "/sgp-group";

// The roster of the current-game document seen from `self`, with premade groups of the
// regional service; a plain error unless the document is of game `gameId`.
Result<std::vector<core::Participant>> parseCurrentGrouping(std::string_view raw,
                                                            std::string_view self, int64_t gameId);
// The league token of a league-token body for the grouping read: any non-empty token (spaces
// are not trimmed) of at most 32,768 bytes without line breaks.
Result<std::string> parseGroupingToken(std::string_view body);

}  // namespace mq::source
