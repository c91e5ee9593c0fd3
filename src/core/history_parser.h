// The client's match-history parser: one player's history document → a HistoryResult with
// one Match per game in which that player can be verified.
//
// Game records are checked one by one: a broken or unverifiable record is set aside and
// counted by reason ("invalid_record", "duplicate", "identity_unverified"), never failing the
// document. Matches come back newest first.
//
// Thread-safety: pure functions of their inputs (and the current time).
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "core/history_record.h"
#include "core/match.h"

namespace mq::core {

// The scope sentence of a history read from the client's own list.
inline constexpr std::string_view kClientHistoryScope =
    "最近获取的至多 20 场，所有模式；筛选仅作用于已获取样本";

// A parse outcome. The counts of `history` are meaningful also with an error: a document
// whose records all fail verification returns them together with the error.
struct ParsedHistory {
  HistoryResult history;
  Error error;
  bool ok() const { return !error; }
};

ParsedHistory ParseHistory(std::string_view document, std::string_view targetPUUID);
ParsedHistory ParseHistory(std::string_view document, std::string_view targetPUUID, WallTime now);
// The same for a document that is already parsed (the regional pages, the client's list after
// a caller has cut it), so it is not written out and read again.
ParsedHistory ParseHistoryValue(const nlohmann::json& root, std::string_view targetPUUID,
                                WallTime now);

namespace internal {
// The parse of `count` games after the document's shape was checked; decode(i) decodes the
// i-th game. For the regional parser, whose games are in a layout of their own.
ParsedHistory parseHistoryGames(size_t count,
                                const std::function<Result<HistoryGame>(size_t)>& decode,
                                std::string_view targetPUUID, WallTime now);
}  // namespace internal

// The summary of `p`'s game (roster and participation left empty). Its own ids are not read:
// the score and the placement normalise the records they compare.
Match matchSummary(const HistoryGame& game, const HistoryParticipant& p, WallTime now);

struct HistoryPeers {
  std::vector<MatchPeer> roster;        // empty when the roster cannot be trusted
  std::optional<double> participation;  // percent
};
HistoryPeers historyPeers(const HistoryGame& game, const HistoryParticipant& target);

}  // namespace mq::core
