// The game record of the client's match-history format, as the core parsers read it.
//
// One decoded game (`HistoryGame`) with its participants and identities, and the rules that
// every parser of this format shares: id normalisation, position words, lane and role, the
// shown name and the match summary. The history parser, the match-detail parser and the
// regional-service parsers (which first rewrite their games into this layout) all build on
// it. Internal to core: other components see only the Match records these produce.
//
// Numbers are held as 64-bit integers; a number that the document did not give (or gave as
// null) is an empty optional where the format tells absent apart from 0.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "core/modes.h"

namespace mq::core {

using OptInt = std::optional<int64_t>;

struct HistoryStats {
  OptInt totalHeal;
  OptInt totalDamageShieldedOnTeammates;
  OptInt playerSubteamId;
  OptInt subteamPlacement;
  OptInt participantId;
  OptInt teamId;
  std::optional<bool> gameEndedInEarlySurrender;
  std::array<OptInt, 6> perk;  // perk0..perk5
  OptInt perkPrimaryStyle;
  OptInt perkSubStyle;
  std::optional<bool> win;
  OptInt championId;
  OptInt kills;
  OptInt deaths;
  OptInt assists;
  OptInt goldEarned;
  OptInt totalDamageDealtToChampions;
  OptInt totalMinionsKilled;
  OptInt neutralMinionsKilled;
  std::array<OptInt, 7> item;  // item0..item6
  OptInt champLevel;
  OptInt totalDamageTaken;
  OptInt visionScore;
  OptInt wardsPlaced;
  OptInt wardsKilled;
  OptInt visionWardsBoughtInGame;
  OptInt tripleKills;
  OptInt quadraKills;
  OptInt pentaKills;
  std::array<OptInt, 3> statPerk;  // statPerk0..statPerk2
};

struct HistoryParticipant {
  int64_t teamId = 0;
  std::string puuid;
  int64_t participantId = 0;
  int64_t championId = 0;
  OptInt spell1Id;
  OptInt spell2Id;
  std::string teamPosition;
  std::string individualPosition;
  std::string lane;
  std::string role;
  std::string riotIdGameName;
  std::string riotIdTagline;
  std::string summonerName;
  std::string timelineLane;  // timeline.lane
  std::string timelineRole;  // timeline.role
  HistoryStats stats;
};

struct HistoryIdentity {
  int64_t participantId = 0;
  std::string puuid;  // player.puuid
  std::string gameName;
  std::string tagLine;
  std::string summonerName;
};

struct HistoryGame {
  int64_t gameId = 0;
  int64_t gameCreation = 0;
  int64_t gameDate = 0;
  int64_t queueId = 0;
  OptInt mapId;
  OptInt gameDuration;
  // Each participant is decoded on its own; one that does not decode is an empty slot, so
  // the rules that count participants still see it.
  std::vector<std::optional<HistoryParticipant>> participants;
  std::vector<HistoryIdentity> participantIdentities;
};

// Decoding (document reading rules: exact key, else case-insensitive; null or missing is
// absent; a wrong type fails the record).
Result<HistoryParticipant> decodeHistoryParticipant(const nlohmann::json& v);
Result<HistoryIdentity> decodeHistoryIdentity(const nlohmann::json& v);

// A participant record of the regional layout, which keeps the statistics at the participant's
// own level and the spells and perk choices under keys of its own. Decoding it with these
// gives what the client layout gives: the stats are read from the participant object itself,
// and every value set here stands in for the key it names (a spell value is decoded like the
// key's own; the integers replace the stats key whatever it held).
struct FlatParticipantKeys {
  const nlohmann::json* spell1Id = nullptr;
  const nlohmann::json* spell2Id = nullptr;
  OptInt perkPrimaryStyle;
  OptInt perkSubStyle;
  std::array<OptInt, 6> perk;      // perk0..perk5
  std::array<OptInt, 3> statPerk;  // statPerk0..statPerk2
};
Result<HistoryParticipant> decodeFlatParticipant(const nlohmann::json& v,
                                                 const FlatParticipantKeys& keys);

// Fails when the record's own fields or any identity do not decode; participants that do
// not decode become empty slots. `participant` decodes one participant record.
using ParticipantDecoder = Result<HistoryParticipant> (*)(const nlohmann::json&);
Result<HistoryGame> decodeHistoryGame(const nlohmann::json& v,
                                      ParticipantDecoder participant = decodeHistoryParticipant);

// A participant id or team id below 1 is taken from `stats` (before any use of the ids).
HistoryParticipant normalizeHistoryParticipant(HistoryParticipant p);
// The participant's champion, or the one in `stats` when its own is 0.
int64_t historyChampion(const HistoryParticipant& p);

// "TOP", "JUNGLE", "MIDDLE", "BOTTOM", "UTILITY" or "".
std::string standardPosition(std::string_view text);
// Upper-cased, trimmed lane (or timeline lane when the own one is empty); likewise the role.
std::string historyLane(const HistoryParticipant& p);
std::string historyRole(const HistoryParticipant& p);
std::string historyPosition(const HistoryGame& game, const HistoryParticipant& p);
// A participant's shown name, chosen on the texts as given and then stripped of bidirectional
// formatting marks, as the live rooms strip them: a name must not read reversed in one view.
std::string historyName(const HistoryGame& game, const HistoryParticipant& p);

// Identities grouped by participant id, each group in document order. Walks over every
// participant of a record use it so that a record with many identities stays linear.
using IdentityIndex = std::unordered_map<int64_t, std::vector<const HistoryIdentity*>>;
IdentityIndex indexIdentities(const HistoryGame& game);
std::string historyName(const HistoryParticipant& p, const IdentityIndex& index);

// Catalog lookups by a document's 64-bit queue or champion id: an id outside the int range
// is simply not listed.
inline bool fitsInt(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
inline const ScoutMode* catalogRow(int64_t queueId) {
  return fitsInt(queueId) ? ScoutModeFor(static_cast<int>(queueId)) : nullptr;
}
inline bool isArenaQueue(int64_t queueId) {
  return fitsInt(queueId) && IsArenaQueue(static_cast<int>(queueId));
}
inline std::string_view championClassOf(int64_t championId) {
  return fitsInt(championId) ? ChampionClass(static_cast<int>(championId)) : std::string_view();
}

// Negative becomes absent.
inline OptInt nonNegative(OptInt v) { return v && *v >= 0 ? v : std::nullopt; }

}  // namespace mq::core
