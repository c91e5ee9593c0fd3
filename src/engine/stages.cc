/*
 * Maps a game-flow phase to a stage, and a stage to the settings the engine polls by, by scanning
 * two small constant tables. Matching is exact and case-sensitive, and both scans end in a
 * fallback, so an unknown name still gets an answer.
 */
#include "engine/stages.h"

#include <array>
#include <utility>

namespace mq::engine {
namespace {

using std::chrono::seconds;

struct StageRow {
  std::string_view stage;
  StageBehavior behavior;
};

// BehaviorForStage falls back to index 0, so "disconnected" has to stay first. The values follow
// StageBehavior's field order: poll, preparation, connected, frozen.
const std::array<StageRow, 5> kStageBehaviors = {{
    {kStageDisconnected, {seconds(10), false, false, false}},
    {kStageParty, {seconds(6), true, true, false}},
    {kStagePreparing, {seconds(3), true, true, false}},
    {kStageInGame, {seconds(20), false, true, true}},
    {kStageIdle, {seconds(6), false, true, false}},
}};

const std::array<std::pair<std::string_view, std::string_view>, 11> kPhaseStages = {{
    {"Lobby", kStageParty},
    {"Matchmaking", kStageParty},
    {"ReadyCheck", kStageParty},
    {"ChampSelect", kStagePreparing},
    {"GameStart", kStageInGame},
    {"InProgress", kStageInGame},
    {"Reconnect", kStageInGame},
    {"WatchInProgress", kStageInGame},
    {"WaitingForStats", kStageInGame},
    {"PreEndOfGame", kStageInGame},
    {"EndOfGame", kStageInGame},
}};

}  // namespace

std::string_view StageForPhase(std::string_view phase) {
  for (const auto& [p, stage] : kPhaseStages) {
    if (p == phase) return stage;
  }
  return kStageIdle;
}

const StageBehavior& BehaviorForStage(std::string_view stage) {
  for (const StageRow& row : kStageBehaviors) {
    if (row.stage == stage) return row.behavior;
  }
  return kStageBehaviors[0].behavior;
}

bool PreparationStage(std::string_view stage) { return BehaviorForStage(stage).preparation; }

// Narrower than the in-game stage: "WaitingForStats" maps to kStageInGame but gives false here, so
// observePhase stops grouping on it.
bool ActiveMatch(std::string_view phase) {
  return phase == "GameStart" || phase == "InProgress" || phase == "Reconnect";
}

}  // namespace mq::engine
