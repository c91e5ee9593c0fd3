// Timeline parsing on an already decoded value, for the regional-service parser, whose
// envelope carries the timeline as an embedded object. Internal to core.
//
// Thread-safety: pure function of its arguments.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/match.h"

namespace mq::core::internal {

// The timeline rules on a decoded document; the size limit is the caller's business (the
// regional response it came from is already bounded).
Result<MatchTimeline> parseTimelineValue(const nlohmann::json& document, const MatchDetail& detail);

}  // namespace mq::core::internal
