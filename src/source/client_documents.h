// Readers of the game client's documents that TencentLCU decodes itself (the roster documents
// belong to core): the account, the phase, a summoner's name, the alias list of a Riot ID
// lookup, and the session facts of the lobby, champ-select and game-flow documents.
//
// Internal to source; kept apart from the requests so that they are tested and fuzzed alone.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "source/source.h"

namespace mq::source {

// The account document reduced to what the identity needs; nothing when it does not decode or
// its PUUID is not usable.
struct AccountDoc {
  std::string puuid;  // as the client sent it
  std::string name;   // the shown name; may be empty
};
std::optional<AccountDoc> parseAccount(std::string_view body);

// The game-flow phase document: one JSON string, any text. Otherwise "InvalidResponse".
Result<std::string> parsePhase(std::string_view body);

// The shown name in a summoner document when its `puuid` is `puuid` byte for byte; empty when
// it is another player's or has no name. A document that does not decode is the decoder's
// error.
Result<std::string> parseSummonerName(std::string_view body, std::string_view puuid);

// One entry of the alias lookup's answer.
struct AliasEntry {
  std::string puuid, gameName, tagLine;
};
// The answer of an alias lookup: an array of objects with the three fields. Anything else,
// the JSON null included, is "InvalidResponse".
Result<std::vector<AliasEntry>> parseAliasList(std::string_view body);

// The session facts of a game-flow session (lobby false) or lobby document; nothing when it
// does not decode.
std::optional<SessionMetadata> parseSessionMetadata(std::string_view body, bool lobby);

// Game id, queue id and chat conversation id of a champ-select document. What cannot be read
// counts as 0 or empty.
struct SelectionFacts {
  int64_t gameId = 0;
  int64_t queueId = 0;
  std::string chatId;
};
SelectionFacts readSelectionMetadata(std::string_view body);

// The phase and game id of a game-flow session; nothing when they do not decode or the game id
// is not positive.
struct FlowGame {
  std::string phase;
  int64_t gameId = 0;
};
std::optional<FlowGame> readFlowGame(std::string_view body);

}  // namespace mq::source
