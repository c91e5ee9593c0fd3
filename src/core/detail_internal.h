// Match-detail parsing on an already decoded game object, for the regional-service parser,
// which rewrites its game records before handing them on. Internal to core.
//
// Thread-safety: pure function of its arguments.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "core/match.h"

namespace mq::core::internal {

Result<MatchDetail> parseDetailValue(const nlohmann::json& game, std::int64_t gameId,
                                     std::string_view targetPUUID, WallTime now);

}  // namespace mq::core::internal
