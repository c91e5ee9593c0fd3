// The engine's stage vocabulary: what each stage means to the engine (poll interval,
// preparation, connected, frozen) and which stage each game-flow phase belongs to.
//
// Both tables are built once at program start and never change; every function here is a
// pure lookup, safe from any thread without a lock.
#pragma once

#include <string_view>

#include "base/clock.h"

namespace mq::engine {

inline constexpr std::string_view kStageDisconnected = "disconnected";
inline constexpr std::string_view kStageParty = "party";
inline constexpr std::string_view kStagePreparing = "preparing";
inline constexpr std::string_view kStageInGame = "in-game";
inline constexpr std::string_view kStageIdle = "idle";

struct StageBehavior {
  Duration poll{};           // the base interval between polls
  bool preparation = false;  // every poll reads a roster and players are prepared
  bool connected = false;    // published as the snapshot's connected
  bool frozen = false;       // the snapshot keeps its stage and rows when the connection is lost
};

// The stage of a phase; "idle" for any phase outside the table ("None" and "" included).
std::string_view StageForPhase(std::string_view phase);
// The row of a stage; the "disconnected" row for a stage outside the table.
const StageBehavior& BehaviorForStage(std::string_view stage);
// True for "party" and "preparing".
bool PreparationStage(std::string_view stage);
// "GameStart", "InProgress" or "Reconnect", exactly.
bool ActiveMatch(std::string_view phase);

}  // namespace mq::engine
