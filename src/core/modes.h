// The two fixed tables of the program: the game-mode catalog (ScoutMode rows: which queues
// the scouting, statistics, analysis, ratings, history filters and guides treat as known
// modes) and the champion-class table (champion id -> one of six class words).
//
// Both are embedded JSON texts decoded once, on first use; CheckEmbeddedTables lets the
// start-up decode them before anything else and stop on a broken table. After that they
// never change and are read without locks.
//
// Thread-safety: all functions are safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_write.h"
#include "base/result.h"

namespace mq::core {

// One catalog row.
struct ScoutMode {
  int queueId = 0;  // unique in the catalog
  std::string label;
  bool ranked = false;
  bool roles = false;  // players have positions
  bool arena = false;  // placements instead of wins; left out of JSON when false
  int mapId = 0;
  std::vector<std::string> gameModes;
  std::string guide;  // the guide service's mode key

  // False when mapId is not 0 and differs from the row's; otherwise true for an empty game
  // mode, else true when it equals one of the row's game modes ignoring case. The queue id
  // plays no part.
  bool Matches(int mapId, std::string_view gameMode) const;

  bool operator==(const ScoutMode&) const = default;
};

json::Out ToJson(const ScoutMode& m);

// The embedded texts.
extern const std::string_view kScoutModesJSON;
extern const std::string_view kChampionRolesJSON;

// Decoding and checking; the embedded tables go through exactly these.
Result<std::vector<ScoutMode>> DecodeScoutModes(std::string_view text);
Status ValidateScoutModes(const std::vector<ScoutMode>& rows);
Result<std::map<int, std::string>> DecodeChampionRoles(std::string_view text);

// Decodes both embedded tables; the start-up treats an error as fatal.
Status CheckEmbeddedTables();

// The catalog in its order. A broken embedded catalog ends the process here.
const std::vector<ScoutMode>& ScoutModes();
// The first row with that queue id, or null.
const ScoutMode* ScoutModeFor(int queueId);
bool IsArenaQueue(int queueId);

// "Fighter", "Mage", "Marksman", "Tank", "Support", "Assassin", or "" when the champion is
// not in the table.
std::string_view ChampionClass(int championId);

}  // namespace mq::core
