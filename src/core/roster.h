// Roster parsers: the game client's game-flow, champ-select and lobby documents turned into
// snapshot rows, the merge of group tokens from a second roster, and premade groups.
//
// Every error here is a plain error with a Simplified Chinese text and no catalog code; the
// data source converts it with its fallback. A document whose fields have the wrong JSON type
// fails as a whole.
//
// Thread-safety: plain functions on values the caller owns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "base/result.h"
#include "core/session.h"

namespace mq::core {

inline constexpr std::string_view kGroupSourceClient = "lcu";
inline constexpr std::string_view kGroupSourceRegional = "sgp";

// Error texts of the parsers and the group merge.
inline constexpr std::string_view kErrSelfNotInGame = "当前账号不在本局名单中，无法确认双方阵营";
inline constexpr std::string_view kErrChampSelectShape = "选人名单格式不可用";
inline constexpr std::string_view kErrLobbyShape = "房间成员格式不可用";
inline constexpr std::string_view kErrGroupSize = "分组名单人数异常";
inline constexpr std::string_view kErrGroupTeam = "分组阵营异常";
inline constexpr std::string_view kErrGroupDuplicate = "分组身份重复";
inline constexpr std::string_view kErrGroupConflict = "分组数据与当前名单冲突";

// A roster with the game id of its document. The game id may be set although `error` is
// set: the game-flow parse knows the game before it finds that the account is not in it.
struct RosterParse {
  int64_t gameId = 0;
  std::vector<Participant> participants;
  Error error;

  bool ok() const { return error.IsNull(); }
};

// The game-flow session: teamOne are allies unless the own PUUID is only found in teamTwo.
// With an own PUUID found in neither team the parse fails (game id kept). Premade groups are
// assigned with the source "lcu".
RosterParse ParseGameflowRosterForPlayer(std::string_view document, std::string_view selfPUUID);

// The champ-select session: myTeam are allies, theirTeam enemies; pick intents of picks in
// progress fill members without a champion. No premade groups.
RosterParse ParseChampSelectSession(std::string_view document);
Result<std::vector<Participant>> ParseChampSelectRoster(std::string_view document);

// The lobby: every member that is neither a bot nor a spectator, as allies.
Result<std::vector<Participant>> ParseLobbyRoster(std::string_view document);

// Reads the six name fields of a player object by the document rules (a wrong type fails).
Status ReadNameFields(const json::Value& obj, NameFields& out);

// The roster position word ("top", "jungle", "mid", "adc", "support") of the first text that
// maps after upper-casing, or "".
std::string RosterPosition(const std::vector<std::string_view>& positions);

// Folds group tokens and positions from a second roster (at most 10 rows) into a copy of
// `roster`, then assigns premade groups; rows whose token came from `second` get the group
// source "sgp". On any error nothing is returned and `roster` is untouched.
Result<std::vector<Participant>> MergeGroupFields(const std::vector<Participant>& roster,
                                                  const std::vector<Participant>& second);

// Clears and recomputes premadeGroup, premadeSize and groupSource of every row: rows of one
// team sharing a group token form a group; groups of 2 to 5 get the id
// "<team>-<sha256 hex of the token>".
void AssignPremades(std::vector<Participant>& rows, std::string_view source);

}  // namespace mq::core
