/*
 * Builds the scoreboard of one game from the client's match-detail document. The text is parsed to
 * a JSON value, the game and the raw teams are decoded from it, and then players are joined with
 * their identities by participant id. The target must turn out to be exactly one player. Only
 * after that are teams filled in and, for a complete five-against-five game, shares computed over
 * the finished player list. A failed check returns one of a few fixed error texts and no detail.
 */
#include "core/match_detail_parser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/json_read.h"
#include "base/text.h"
#include "core/detail_internal.h"
#include "core/history_parser.h"
#include "core/history_record.h"
#include "core/identity.h"

namespace mq::core {
namespace {

using json::Value;

constexpr size_t kObjectives = 6;
// Index i means the same objective in this array, in kObjectiveWords and in the field list of
// teamOf, so the three must be reordered or extended together.
constexpr std::array<const char*, kObjectives> kDirectFields = {
    "towerKills", "dragonKills", "baronKills", "inhibitorKills", "riftHeraldKills", "hordeKills"};
constexpr std::array<const char*, kObjectives> kObjectiveWords = {
    "tower", "dragon", "baron", "inhibitor", "riftHerald", "horde"};

// Keeps both sources of a count apart until objectiveCount picks one. The team id stays 64-bit so
// that it can be compared with 100 and 200 before it is narrowed.
struct RawTeam {
  int64_t teamId = 0;
  std::array<OptInt, kObjectives> direct;
  std::array<OptInt, kObjectives> objective;
};

Status decodeTeam(const Value& v, RawTeam& t) {
  if (Status s = json::CheckObject(v, "teams"); !s.ok()) return s;
  if (Status s = json::Read(v, "teamId", t.teamId); !s.ok()) return s;
  for (size_t i = 0; i < kObjectives; ++i) {
    if (Status s = json::Read(v, kDirectFields[i], t.direct[i]); !s.ok()) return s;
  }
  const Value* objectives = json::Field(v, "objectives");
  // A team without an objectives member is valid and relies on its direct fields alone.
  if (objectives == nullptr) return {};
  if (!objectives->is_object()) return JsonTypeError("objectives: want object");
  // Every entry must decode, also those of words this parser does not read.
  for (const auto& [word, entry] : objectives->items()) {
    OptInt kills;
    if (Status s = json::CheckObject(entry, "objectives"); !s.ok()) return s;
    if (Status s = json::Read(entry, "kills", kills); !s.ok()) return s;
  }
  for (size_t i = 0; i < kObjectives; ++i) {
    auto it = objectives->find(kObjectiveWords[i]);
    // The status can be dropped because the loop above has already read "kills" from this same
    // entry successfully. A word that is missing leaves its count empty.
    if (it != objectives->end()) (void)json::Read(*it, "kills", t.objective[i]);
  }
  return {};
}

// The direct field wins whenever it is present, even at 0: direct 0 with objective 3 gives 0. A
// negative pick gives no count, without trying the other source.
std::optional<int> objectiveCount(const OptInt& direct, const OptInt& objective) {
  const OptInt& v = direct ? direct : objective;
  if (!v || *v < 0) return std::nullopt;
  return json::NarrowInt<int>(*v);
}

MatchTeam teamOf(const RawTeam& raw) {
  MatchTeam t;
  // The cast loses nothing because the caller passes only teams 100 and 200.
  t.teamId = static_cast<int>(raw.teamId);
  std::optional<int>* fields[kObjectives] = {&t.towers,     &t.dragons, &t.barons,
                                             &t.inhibitors, &t.heralds, &t.hordes};
  for (size_t i = 0; i < kObjectives; ++i)
    *fields[i] = objectiveCount(raw.direct[i], raw.objective[i]);
  return t;
}

Error fail(std::string_view text) { return NewError(std::string(text)); }

}  // namespace

// Gives value as a percentage of the team's sum of metric: 10 kills and assists in a team with 40
// kills give 25.0. One teammate without the metric makes the sum unknown, so there is no share for
// that team.
std::optional<double> teamShare(const std::vector<MatchPlayer>& players, int teamId,
                                std::optional<std::int64_t> value,
                                const std::function<std::optional<int>(const Match&)>& metric) {
  if (!value) return std::nullopt;
  int64_t sum = 0;  // at most 64 players of int values: no overflow
  for (const MatchPlayer& p : players) {
    if (p.teamId != teamId) continue;
    std::optional<int> v = metric(p.summary);
    if (!v) return std::nullopt;
    sum += *v;
  }
  // A sum of 0 cannot be divided by, and a value above the sum would give more than 100 percent.
  // With value 10 and sum 8 there is no share.
  if (sum <= 0 || sum < *value) return std::nullopt;
  return static_cast<double>(*value) * 100.0 / static_cast<double>(sum);
}

namespace internal {

Result<MatchDetail> parseDetailValue(const Value& doc, std::int64_t gameId,
                                     std::string_view targetPUUID, WallTime now) {
  // Bounded before any participant is decoded.
  const Value* list = json::Field(doc, "participants");
  // The null test must come before the list is used, and an empty list is refused because it
  // cannot contain the target.
  if (gameId < 1 || list == nullptr || !list->is_array() || list->empty() ||
      list->size() > kDetailMaxParticipants) {
    return fail(kDetailDocumentInvalid);
  }
  Result<HistoryGame> decoded = decodeHistoryGame(doc);
  // A well-formed document of another game is refused just like a broken one.
  if (!decoded.ok() || decoded->gameId != gameId) return fail(kDetailDocumentInvalid);
  std::vector<RawTeam> teams;
  Status teamsOk = json::ForEach(doc, "teams", [&teams](const Value& v, size_t) -> Status {
    RawTeam t;
    if (Status s = decodeTeam(v, t); !s.ok()) return s;
    teams.push_back(t);
    return {};
  });
  if (!teamsOk.ok()) return fail(kDetailDocumentInvalid);
  // Tested before the target id is compared with any participant, so an id that names nobody
  // cannot match one.
  if (!IsKnownPUUID(targetPUUID)) return fail(kDetailDocumentInvalid);

  const HistoryGame& game = *decoded;
  MatchDetail detail;
  detail.gameId = gameId;
  detail.fetchedAt = now;
  // A negative map id is treated as not given and stays null.
  if (game.mapId && *game.mapId >= 0) detail.mapId = json::NarrowInt<int>(*game.mapId);

  // The ids are taken as the participant gives them; there is no fall-back to `stats` here.
  const IdentityIndex identities = indexIdentities(game);
  std::unordered_set<int64_t> seen;
  detail.players.reserve(game.participants.size());
  for (const std::optional<HistoryParticipant>& slot : game.participants) {
    // The tests run in a needed order: the slot must exist before its id is read, and the range
    // test makes the later cast to int exact. A repeated id fails the whole document, because
    // identities are looked up by it.
    if (!slot || slot->participantId < 1 || slot->participantId > std::numeric_limits<int>::max() ||
        !seen.insert(slot->participantId).second) {
      return fail(kDetailParticipantIdInvalid);
    }
    const HistoryParticipant& p = *slot;
    MatchPlayer player;
    player.participantId = static_cast<int>(p.participantId);
    player.displayName = historyName(p, identities);
    // The placeholder keeps the name from being empty; a full identity found below still replaces
    // it.
    if (player.displayName.empty()) {
      player.displayName = "玩家 " + std::to_string(p.participantId) + "（身份未提供）";
    }
    player.target = p.puuid == targetPUUID;
    if (auto it = identities.find(p.participantId); it != identities.end()) {
      const bool ownKnown = IsKnownPUUID(p.puuid);
      for (const HistoryIdentity* id : it->second) {
        // An identity that contradicts the participant's own known id is ignored. If the
        // participant has id A and the linked identity has B, B can neither mark the target nor
        // supply the name. Without a known own id, any linked identity counts.
        if (ownKnown && p.puuid != id->puuid) continue;
        if (id->puuid == targetPUUID) player.target = true;
        // Both halves of the name are needed, and with several usable identities the last one
        // wins.
        if (!id->gameName.empty() && !id->tagLine.empty()) {
          player.displayName = RemoveBidiMarks(id->gameName + "#" + id->tagLine);
        }
      }
    }
    player.teamId = json::NarrowInt<int>(p.teamId);
    player.summary = matchSummary(game, p, now);
    detail.players.push_back(std::move(player));
  }

  // No match and several matches both fail, so callers can rely on a single target in a returned
  // detail.
  if (std::count_if(detail.players.begin(), detail.players.end(),
                    [](const MatchPlayer& p) { return p.target; }) != 1) {
    return fail(kDetailTargetNotUnique);
  }

  const auto onTeam = [&](int team) {
    return std::count_if(detail.players.begin(), detail.players.end(),
                         [team](const MatchPlayer& p) { return p.teamId == team; });
  };
  // Complete means ten players, five on each side; five against four, or any other team layout, is
  // partial.
  detail.partial = !(detail.players.size() == 10 && onTeam(100) == 5 && onTeam(200) == 5);

  for (const RawTeam& raw : teams) {
    if (raw.teamId != 100 && raw.teamId != 200) continue;
    // The first entry of a team wins and later ones with the same id are skipped, so there are at
    // most two teams.
    const bool taken = std::any_of(detail.teams.begin(), detail.teams.end(),
                                   [&](const MatchTeam& t) { return t.teamId == raw.teamId; });
    if (!taken) detail.teams.push_back(teamOf(raw));
  }

  // Shares need the whole team in the sum. A player with 5000 of 20000 damage has 25 percent, but
  // if a teammate's 5000 were missing the result would be 33.3.
  if (!detail.partial) {
    const auto damage = [](const Match& m) { return m.damage; };
    const auto gold = [](const Match& m) { return m.gold; };
    const auto kills = [](const Match& m) { return m.kills; };
    // A second pass is required because teamShare sums over the finished player list. It changes
    // only share fields, which the three metrics do not read.
    for (MatchPlayer& p : detail.players) {
      const Match& s = p.summary;
      p.damageShare = teamShare(detail.players, p.teamId, s.damage, damage);
      p.goldShare = teamShare(detail.players, p.teamId, s.gold, gold);
      if (s.kills && s.assists) {
        // The kills are widened to 64 bits before the assists are added, so the sum cannot
        // overflow int.
        p.participation =
            teamShare(detail.players, p.teamId, static_cast<int64_t>(*s.kills) + *s.assists, kills);
        p.summary.participation = p.participation;
      }
    }
  }
  return detail;
}

}  // namespace internal

Result<MatchDetail> ParseMatchDetail(std::string_view document, std::int64_t gameId,
                                     std::string_view targetPUUID) {
  // Stamps the detail with the current time; the overload below takes the time from the caller,
  // which makes results repeatable.
  return ParseMatchDetail(document, gameId, targetPUUID, RealClock()->Now());
}

Result<MatchDetail> ParseMatchDetail(std::string_view document, std::int64_t gameId,
                                     std::string_view targetPUUID, WallTime now) {
  Result<Value> doc = json::Parse(document);
  if (!doc.ok()) return fail(kDetailDocumentInvalid);
  return internal::parseDetailValue(*doc, gameId, targetPUUID, now);
}

}  // namespace mq::core
