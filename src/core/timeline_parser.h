// The match-timeline parser: the client's timeline document of one game, checked against the
// game's already parsed scoreboard, becomes a MatchTimeline.
//
// The parser is strict and bounded: the document size is checked before decoding, and any frame,
// player or event outside the limits below fails the whole timeline, so a timeline of another
// game or a garbled one is never drawn. Errors are plain texts without a catalog code.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "core/match.h"

namespace mq::core {

inline constexpr std::size_t kTimelineMaxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kTimelineMaxFrames = 720;
inline constexpr std::size_t kTimelineMaxFramePlayers = 64;
inline constexpr std::size_t kTimelineMaxEvents = 20000;
inline constexpr std::int64_t kTimelineMaxTimeMs = 12LL * 60 * 60 * 1000;
inline constexpr int kTimelineMinCoordinate = -1000;
inline constexpr int kTimelineMaxCoordinate = 30000;

// The error texts, for callers that tell them apart.
inline constexpr std::string_view kTimelineDocumentInvalid = "时间线格式或对局编号无法核验";
inline constexpr std::string_view kTimelineFrameInvalid = "时间线帧顺序或范围异常";
inline constexpr std::string_view kTimelineParticipantInvalid = "时间线参与者不属于本场对局";
inline constexpr std::string_view kTimelineTooManyEvents = "时间线事件超出范围";
inline constexpr std::string_view kTimelineEventInvalid = "时间线事件身份或时间异常";

// Parses `document` against `detail`, whose players are the only participant ids accepted.
// connectionId and detail of the result stay empty; the caller sets them.
Result<MatchTimeline> ParseMatchTimeline(std::string_view document, const MatchDetail& detail);

}  // namespace mq::core
