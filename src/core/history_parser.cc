/*
 * Turns a history document into the target player's matches. The document entry points find the
 * list and hand parseHistoryGames a callback that decodes one record at a time; it verifies which
 * participant is the target, builds the match with matchSummary and adds roster and participation
 * from historyPeers. A bad record is counted under a reason and skipped, while a broken document
 * or an unusable target sets the error and ends the parse. Participants are normalized before they
 * are compared or read.
 */
#include "core/history_parser.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "base/json_read.h"
#include "base/times.h"
#include "core/arena.h"
#include "core/identity.h"
#include "core/performance.h"

namespace mq::core {
namespace {

// Keys of meta.reasons, so they are part of the result and not just log text.
constexpr const char* kReasonInvalid = "invalid_record";
constexpr const char* kReasonDuplicate = "duplicate";
constexpr const char* kReasonUnverified = "identity_unverified";

// Model fields are plain ints; values outside their range are clamped first, never cast.
int clampInt(int64_t v) { return json::NarrowInt<int>(v); }
std::optional<int> clampOpt(const OptInt& v) {
  if (!v) return std::nullopt;
  return clampInt(*v);
}
// The sign filter sees the full 64-bit value before the clamp; an empty result stays empty rather
// than becoming 0.
std::optional<int> nonNegativeInt(const OptInt& v) { return clampOpt(nonNegative(v)); }

// Target test: the own PUUID decides when it is usable; otherwise the identity list does.
bool isTarget(const HistoryParticipant& p, std::string_view target,
              const std::map<int64_t, std::string>& identityPUUIDs) {
  if (p.puuid == target) return true;
  // A usable but different PUUID settles the matter, so an identity entry cannot turn another
  // player into the target.
  if (IsKnownPUUID(p.puuid)) return false;
  if (p.participantId <= 0) return false;
  auto it = identityPUUIDs.find(p.participantId);
  return it != identityPUUIDs.end() && it->second == target;
}

}  // namespace

// Expects a normalized participant. Roster and participation stay unset here; parseHistoryGames
// fills them from historyPeers.
Match matchSummary(const HistoryGame& game, const HistoryParticipant& p, WallTime now) {
  const HistoryStats& s = p.stats;
  Match m;
  m.gameId = game.gameId;
  m.queueId = clampInt(game.queueId);
  m.championId = clampInt(historyChampion(p));
  // The creation time is preferred; gameDate stands in when it is zero or negative.
  m.playedAt = GameTime(game.gameCreation > 0 ? game.gameCreation : game.gameDate, now);
  m.win = s.win;
  m.kills = nonNegativeInt(s.kills);
  m.deaths = nonNegativeInt(s.deaths);
  m.assists = nonNegativeInt(s.assists);
  m.duration = nonNegativeInt(game.gameDuration);
  m.gold = nonNegativeInt(s.goldEarned);
  m.damage = nonNegativeInt(s.totalDamageDealtToChampions);
  const OptInt minions = nonNegative(s.totalMinionsKilled);
  const OptInt neutral = nonNegative(s.neutralMinionsKilled);
  // Needs both parts, since a sum with one missing would pass for a real but too low count.
  if (minions && neutral) {
    // Both are at most INT64_MAX, so the sum fits after clamping each to int first.
    m.cs = clampInt(static_cast<int64_t>(clampInt(*minions)) + clampInt(*neutral));
  }
  for (size_t i = 0; i < m.items.size() && i < s.item.size(); ++i) {
    m.items[i] = nonNegativeInt(s.item[i]);
  }
  m.spell1 = nonNegativeInt(p.spell1Id);
  m.spell2 = nonNegativeInt(p.spell2Id);
  m.mapId = nonNegativeInt(game.mapId);
  m.position = historyPosition(game, p);
  m.lane = historyLane(p);
  m.earlyEnd = s.gameEndedInEarlySurrender;
  m.runeIds.clear();
  for (const OptInt& perk : s.perk) {
    // Unset runes are dropped, so an index in runeIds is not a slot number: 5, 0, 7 becomes 5, 7.
    if (perk && *perk > 0) m.runeIds.push_back(clampInt(*perk));
  }
  m.runePrimary = nonNegativeInt(s.perkPrimaryStyle);
  m.runeSecondary = nonNegativeInt(s.perkSubStyle);
  m.runeShards.clear();
  for (const OptInt& shard : s.statPerk) {
    // Shards keep their slots, with 0 for an unset one: 5, 0, 7 stays 5, 0, 7.
    m.runeShards.push_back(shard && *shard > 0 ? clampInt(*shard) : 0);
  }
  m.championLevel = nonNegativeInt(s.champLevel);
  m.damageTaken = nonNegativeInt(s.totalDamageTaken);
  m.visionScore = nonNegativeInt(s.visionScore);
  m.wardsPlaced = nonNegativeInt(s.wardsPlaced);
  m.wardsKilled = nonNegativeInt(s.wardsKilled);
  m.controlWards = nonNegativeInt(s.visionWardsBoughtInGame);
  m.tripleKills = nonNegativeInt(s.tripleKills);
  m.quadraKills = nonNegativeInt(s.quadraKills);
  m.pentaKills = nonNegativeInt(s.pentaKills);
  m.performance = matchPerformance(game, p);
  m.arena = arenaResult(game, p);
  return m;
}

// Builds the roster all or nothing: a missing slot or an id that is repeated or below 1 returns an
// empty result. Participation has stricter needs and can be absent while the roster is present.
HistoryPeers historyPeers(const HistoryGame& game, const HistoryParticipant& targetIn) {
  HistoryPeers out;
  if (isArenaQueue(game.queueId)) return out;
  const HistoryParticipant target = normalizeHistoryParticipant(targetIn);
  const IdentityIndex identities = indexIdentities(game);

  // Collected locally and moved to the result only after the loop, so the early returns cannot
  // expose a partial roster.
  std::vector<MatchPeer> roster;
  roster.reserve(game.participants.size());
  std::unordered_set<int64_t> ids;
  std::map<int64_t, int> perTeam;
  double teamKills = 0;
  bool complete = true;
  for (const std::optional<HistoryParticipant>& slot : game.participants) {
    if (!slot) return out;
    const HistoryParticipant p = normalizeHistoryParticipant(*slot);
    if (p.participantId < 1 || !ids.insert(p.participantId).second) return out;
    MatchPeer peer;
    peer.participantId = clampInt(p.participantId);
    peer.teamId = clampInt(p.teamId);
    peer.championId = clampInt(historyChampion(p));
    peer.displayName = historyName(p, identities);
    // Compares the 64-bit ids, not the clamped ones, which could coincide for two large values.
    peer.target = p.participantId == target.participantId;
    roster.push_back(std::move(peer));
    ++perTeam[p.teamId];
    if (p.teamId == target.teamId) {
      if (p.stats.kills && *p.stats.kills >= 0) {
        teamKills += static_cast<double>(*p.stats.kills);
      } else {
        // One teammate with unknown kills makes the team total too low, so participation is given
        // up but the roster is kept.
        complete = false;
      }
    }
  }
  out.roster = std::move(roster);

  const OptInt& kills = target.stats.kills;
  const OptInt& assists = target.stats.assists;
  // The size test must come before perTeam[100] and perTeam[200], because operator[] inserts
  // missing keys and would change the size.
  const bool fullGame = game.participants.size() == 10 && perTeam.size() == 2 &&
                        perTeam[100] == 5 && perTeam[200] == 5;
  if (!fullGame || !complete || !kills || *kills < 0 || !assists || *assists < 0) return out;
  const double own = static_cast<double>(*kills) + static_cast<double>(*assists);
  // Kills plus assists above the team's kills are contradictory and give no value, as does a team
  // without kills. For example, 5 kills and 7 assists of 20 team kills give 60.
  if (teamKills > 0 && teamKills >= own) out.participation = own * 100.0 / teamKills;
  return out;
}

ParsedHistory ParseHistory(std::string_view document, std::string_view targetPUUID) {
  return ParseHistory(document, targetPUUID, RealClock()->Now());
}

ParsedHistory ParseHistory(std::string_view document, std::string_view targetPUUID, WallTime now) {
  Result<nlohmann::json> root = json::Parse(document);
  if (!root.ok()) {
    ParsedHistory out;
    out.error = NewError("战绩返回格式异常");
    return out;
  }
  return ParseHistoryValue(*root, targetPUUID, now);
}

ParsedHistory ParseHistoryValue(const nlohmann::json& document, std::string_view targetPUUID,
                                WallTime now) {
  ParsedHistory out;
  const nlohmann::json* root = &document;
  // The list sits at games.games; a wrong type at either level is a broken document, a
  // missing or null list is a client that returned none.
  const nlohmann::json* outer = nullptr;
  const nlohmann::json* list = nullptr;
  // A null document passes this check and ends below in the error for a missing list.
  if (!root->is_null() && !root->is_object()) {
    out.error = NewError("战绩返回格式异常");
    return out;
  }
  if (root->is_object()) outer = json::Field(*root, "games");
  if (outer && !outer->is_null()) {
    if (!outer->is_object()) {
      out.error = NewError("战绩返回格式异常");
      return out;
    }
    list = json::Field(*outer, "games");
  }
  if (list && !list->is_null() && !list->is_array()) {
    out.error = NewError("战绩返回格式异常");
    return out;
  }
  if (!list || list->is_null()) {
    out.error = NewError("战绩接口未返回 games 数组");
    return out;
  }
  // Records are decoded one by one as the loop reaches them. The lambda points into document,
  // which outlives the call.
  return internal::parseHistoryGames(
      list->size(), [list](size_t i) { return decodeHistoryGame((*list)[i]); }, targetPUUID, now);
}

namespace internal {

ParsedHistory parseHistoryGames(size_t count,
                                const std::function<Result<HistoryGame>(size_t)>& decode,
                                std::string_view targetPUUID, WallTime now) {
  ParsedHistory out;
  // Checked before any record is read, as isTarget compares PUUIDs directly and needs a usable
  // target.
  if (!IsKnownPUUID(targetPUUID)) {
    out.error = NewError("无法核验目标玩家身份");
    return out;
  }

  HistoryMeta& meta = out.history.meta;
  meta.returned = clampInt(static_cast<int64_t>(count));
  meta.fetchedAt = now;
  meta.scope = std::string(kClientHistoryScope);
  // Raises the total and the reason together, so the reasons add up to excluded.
  auto exclude = [&meta](const char* reason) {
    ++meta.excluded;
    ++meta.reasons[reason];
  };

  std::vector<Match>& matches = out.history.matches;
  // Holds only ids that produced a match. A copy in which the target was not found therefore does
  // not block a later, verifiable copy of the same game.
  std::unordered_set<int64_t> accepted;
  for (size_t i = 0; i < count; ++i) {
    Result<HistoryGame> decoded = decode(i);
    if (!decoded.ok() || decoded->gameId < 1) {
      exclude(kReasonInvalid);
      continue;
    }
    const HistoryGame& game = *decoded;
    if (accepted.count(game.gameId) != 0) {
      exclude(kReasonDuplicate);
      continue;
    }
    // Rebuilt for each record, because participant ids have a meaning only within their game. If
    // an id repeats, the last entry wins.
    std::map<int64_t, std::string> identityPUUIDs;
    for (const HistoryIdentity& id : game.participantIdentities) {
      if (id.participantId > 0) identityPUUIDs[id.participantId] = id.puuid;
    }
    bool found = false;
    for (const std::optional<HistoryParticipant>& slot : game.participants) {
      // A missing participant does not cost the match here; historyPeers and the Arena checks
      // decide what it invalidates.
      if (!slot) continue;
      const HistoryParticipant p = normalizeHistoryParticipant(*slot);
      if (!isTarget(p, targetPUUID, identityPUUIDs)) continue;
      Match m = matchSummary(game, p, now);
      HistoryPeers peers = historyPeers(game, p);
      m.roster = std::move(peers.roster);
      m.participation = peers.participation;
      matches.push_back(std::move(m));
      accepted.insert(game.gameId);
      found = true;
      // The first verified participant ends the search, so a record yields at most one match.
      break;
    }
    if (!found) exclude(kReasonUnverified);
  }
  // Each record either adds a match or is excluded once, so parsed and excluded add up to count
  // before clamping.
  meta.parsed = clampInt(static_cast<int64_t>(matches.size()));

  // Newest first, with unknown times at the end. Two unknown times compare as equal, which a valid
  // ordering requires, and the stable sort keeps such ties in document order.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (!a.playedAt) return false;
    if (!b.playedAt) return true;
    return *a.playedAt > *b.playedAt;
  });
  // An empty list is a valid, empty history. Records that were all excluded are an error, and meta
  // still tells why.
  if (count > 0 && matches.empty()) {
    out.error = NewError("战绩中没有可核验的目标玩家记录");
  }
  return out;
}

}  // namespace internal

}  // namespace mq::core
