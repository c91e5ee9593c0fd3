/*
 * Cross-checks Arena placements and aggregates them. arenaResult takes the target's placement
 * unless a teammate contradicts it, then adds a team count only if arenaTeamCount can prove the
 * whole field, which in turn needs arenaRosterVerified. sgpArenaIdentities builds the identity
 * list that this roster check reads. The aggregate works later on finished Match values and
 * repeats the range and map checks, since it takes matches from its caller as they are.
 */
#include "core/arena.h"

#include <map>
#include <set>

#include "core/identity.h"

namespace mq::core {
namespace {

constexpr int64_t kArenaMap = 30;

bool placementValid(const OptInt& place) { return place && validArenaPlace(*place); }

}  // namespace

// Pairs participants with identities by participant id. The lists must be equally long, and ids
// and PUUIDs must be unique among the identities; repeated ids among the participants are left to
// arenaTeamCount.
bool arenaRosterVerified(const HistoryGame& game) {
  if (game.participants.size() != game.participantIdentities.size()) return false;
  std::map<int64_t, const HistoryIdentity*> byId;
  std::set<std::string_view> puuids;
  for (const HistoryIdentity& id : game.participantIdentities) {
    if (id.participantId <= 0 || byId.count(id.participantId) != 0) return false;
    if (!IsKnownPUUID(id.puuid) || !puuids.insert(id.puuid).second) return false;
    byId.emplace(id.participantId, &id);
  }
  for (const std::optional<HistoryParticipant>& slot : game.participants) {
    if (!slot) return false;
    const HistoryParticipant p = normalizeHistoryParticipant(*slot);
    auto it = byId.find(p.participantId);
    if (it == byId.end()) return false;
    // A participant without a usable PUUID of its own passes on its id alone; only a usable one
    // that differs from the identity's rejects the roster.
    if (IsKnownPUUID(p.puuid) && p.puuid != it->second->puuid) return false;
  }
  return true;
}

int arenaTeamCount(const HistoryGame& game) {
  const size_t n = game.participants.size();
  // Teams are pairs, so the count must be even, and at least 4 gives two teams.
  if (n % 2 != 0 || n < 4 || n > kMaxArenaParticipants) return 0;
  if (!arenaRosterVerified(game)) return 0;

  struct Subteam {
    int members = 0;
    int64_t place = 0;
  };
  std::map<int64_t, Subteam> subteams;
  std::set<int64_t> ids;
  for (const std::optional<HistoryParticipant>& slot : game.participants) {
    if (!slot) return 0;
    const HistoryParticipant p = normalizeHistoryParticipant(*slot);
    if (p.participantId <= 0 || !ids.insert(p.participantId).second) return 0;
    const OptInt& sub = p.stats.playerSubteamId;
    const OptInt& place = p.stats.subteamPlacement;
    if (!sub || *sub <= 0 || !placementValid(place)) return 0;
    Subteam& team = subteams[*sub];
    // The first member sets the subteam's place, so the initial 0 is not compared; the second must
    // agree with it.
    if (team.members > 0 && team.place != *place) return 0;
    team.place = *place;
    ++team.members;
  }
  std::set<int64_t> places;
  const int64_t count = static_cast<int64_t>(subteams.size());
  for (const auto& [sub, team] : subteams) {
    // Places are at least 1, at most count and distinct, so together they are exactly 1..count.
    // With 8 subteams, a place of 9 or a second 3 gives 0.
    if (team.members != 2 || team.place > count || !places.insert(team.place).second) return 0;
  }
  return static_cast<int>(count);
}

std::optional<ArenaResult> arenaResult(const HistoryGame& game, const HistoryParticipant& target) {
  if (!isArenaQueue(game.queueId)) return std::nullopt;
  // An absent or 0 map id is taken as unknown and accepted; only a different map rules the game
  // out.
  if (game.mapId && *game.mapId != 0 && *game.mapId != kArenaMap) return std::nullopt;
  const OptInt& place = target.stats.subteamPlacement;
  if (!placementValid(place)) return std::nullopt;
  const OptInt& sub = target.stats.playerSubteamId;
  if (sub && *sub > 0) {
    for (const std::optional<HistoryParticipant>& other : game.participants) {
      if (!other || other->stats.playerSubteamId != sub) continue;
      const OptInt& theirs = other->stats.subteamPlacement;
      // Only a valid, different placement contradicts the target. A teammate with none leaves the
      // placement standing, though arenaTeamCount will then return 0.
      if (placementValid(theirs) && *theirs != *place) return std::nullopt;
    }
  }
  ArenaResult out;
  out.placement = static_cast<int>(*place);
  if (const int teams = arenaTeamCount(game); teams > 0) out.teamCount = teams;
  return out;
}

std::optional<std::vector<HistoryIdentity>> sgpArenaIdentities(
    const std::vector<nlohmann::json>& participants, const std::vector<std::string>& expected) {
  if (expected.empty() || expected.size() != participants.size() ||
      expected.size() > kMaxArenaParticipants) {
    return std::nullopt;
  }
  std::set<std::string> remaining;
  for (const std::string& puuid : expected) {
    if (!IsKnownPUUID(puuid) || !remaining.insert(puuid).second) return std::nullopt;
  }
  std::vector<HistoryIdentity> out;
  out.reserve(participants.size());
  std::set<int64_t> ids;
  for (const nlohmann::json& raw : participants) {
    Result<HistoryParticipant> p = decodeHistoryParticipant(raw);
    if (!p.ok()) return std::nullopt;
    if (p->participantId <= 0 || !ids.insert(p->participantId).second) return std::nullopt;
    auto it = remaining.find(p->puuid);
    if (it == remaining.end()) return std::nullopt;
    // Erasing makes a second participant with the same PUUID fail the lookup. As both lists are
    // equally long, finishing the loop means that each expected PUUID was used once.
    remaining.erase(it);
    HistoryIdentity id;
    id.participantId = p->participantId;
    id.puuid = p->puuid;
    out.push_back(std::move(id));
  }
  return out;
}

namespace {

// These overloads let one template read lists of values and lists of pointers; the pointers must
// not be null.
const Match& arenaMatchOf(const Match& m) { return m; }
const Match& arenaMatchOf(const Match* m) { return *m; }

template <class List>
std::optional<ArenaStats> calculateArenaStats(const List& matches) {
  std::optional<ArenaStats> out;
  int64_t total = 0;
  for (const auto& entry : matches) {
    const Match& m = arenaMatchOf(entry);
    if (!isArenaQueue(m.queueId)) continue;
    // Set before the placement checks, so a list whose Arena matches are all unusable gives zero
    // counts, not nullopt.
    if (!out) out.emplace();
    if (!m.arena || !validArenaPlace(m.arena->placement)) continue;
    if (m.mapId && *m.mapId != 0 && *m.mapId != kArenaMap) continue;
    const std::optional<int>& teams = m.arena->teamCount;
    const int place = m.arena->placement;
    if (teams && (*teams < 2 || *teams > kMaxArenaPlace || *teams < place)) continue;
    ++out->placementGames;
    if (place == 1) ++out->firstPlaces;
    total += place;
    if (teams) {
      ++out->topHalfGames;
      // Integer division leaves the middle place out: with 7 teams 7 / 2 is 3, so third counts and
      // fourth does not.
      if (place <= *teams / 2) ++out->topHalf;
    }
  }
  if (out && out->placementGames > 0) {
    out->averagePlace = static_cast<double>(total) / out->placementGames;
    out->firstPlaceRate = out->firstPlaces * 100.0 / out->placementGames;
  }
  // Has its own divisor, because matches without a team count enter the placement figures but not
  // this rate.
  if (out && out->topHalfGames > 0) out->topHalfRate = out->topHalf * 100.0 / out->topHalfGames;
  return out;
}

}  // namespace

std::optional<ArenaStats> CalculateArenaStats(const std::vector<Match>& matches) {
  return calculateArenaStats(matches);
}

std::optional<ArenaStats> CalculateArenaStatsOf(std::span<const Match* const> matches) {
  return calculateArenaStats(matches);
}

}  // namespace mq::core
