/*
 * Turns the client's JSON documents into Participant rows. Each parser first decodes its team
 * lists into RosterMember values, and mergeRoster then builds the rows, allies before enemies,
 * with one set of used keys across both teams. Group tokens set while building rows, or copied in
 * later by MergeGroupFields, are the input of AssignPremades, so that function has to run after
 * the tokens and teams are final. The functions share no state; a failure travels back as an error
 * value and stops the parse or merge that met it.
 */
#include "core/roster.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/crypto.h"
#include "base/json_read.h"
#include "core/identity.h"

namespace mq::core {
namespace {

using json::Value;

// One element of a team list as the client's documents carry it.
struct RosterMember {
  // The optional fields keep "no value" apart from 0. For championId the difference shows in the
  // row: no value becomes "unavailable", 0 becomes "unselected".
  std::optional<int64_t> teamParticipantId;
  std::string selectedPosition;
  std::string assignedPosition;
  NameFields names;
  std::string puuid;
  std::optional<int64_t> championId;
  std::optional<int64_t> championPickIntent;
  std::optional<int64_t> cellId;
};

}  // namespace

// Stops at the first field that fails, so out may be partly filled on error; the callers here then
// discard the whole member.
Status ReadNameFields(const Value& obj, NameFields& out) {
  if (auto s = json::Read(obj, "gameName", out.gameName); !s.ok()) return s;
  if (auto s = json::Read(obj, "tagLine", out.tagLine); !s.ok()) return s;
  if (auto s = json::Read(obj, "riotIdGameName", out.riotIdGameName); !s.ok()) return s;
  if (auto s = json::Read(obj, "riotIdTagLine", out.riotIdTagLine); !s.ok()) return s;
  if (auto s = json::Read(obj, "summonerName", out.summonerName); !s.ok()) return s;
  return json::Read(obj, "displayName", out.displayName);
}

namespace {

// A null element yields a default member rather than an error, so it keeps its place in the list
// and the members after it keep their index.
Result<RosterMember> readMember(const Value& v) {
  RosterMember m;
  if (v.is_null()) return m;
  if (!v.is_object()) return JsonTypeError("roster member: not an object");
  if (auto s = json::Read(v, "teamParticipantId", m.teamParticipantId); !s.ok()) return s.error();
  if (auto s = json::Read(v, "selectedPosition", m.selectedPosition); !s.ok()) return s.error();
  if (auto s = json::Read(v, "assignedPosition", m.assignedPosition); !s.ok()) return s.error();
  if (auto s = ReadNameFields(v, m.names); !s.ok()) return s.error();
  if (auto s = json::Read(v, "puuid", m.puuid); !s.ok()) return s.error();
  if (auto s = json::Read(v, "championId", m.championId); !s.ok()) return s.error();
  if (auto s = json::Read(v, "championPickIntent", m.championPickIntent); !s.ok()) return s.error();
  if (auto s = json::Read(v, "cellId", m.cellId); !s.ok()) return s.error();
  return m;
}

// A team list; `present` tells a missing or null list from an empty one.
struct MemberList {
  std::vector<RosterMember> members;
  bool present = false;
};

// The first bad element fails the whole list, so a caller never sees a partly read team. A missing
// or null list is no error here; the caller decides through the present flag whether that is
// acceptable.
Result<MemberList> readMembers(const Value& obj, std::string_view key) {
  MemberList out;
  const Value* list = json::Field(obj, key);
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return JsonTypeError(std::string(key) + ": not an array");
  out.present = true;
  out.members.reserve(list->size());
  for (const Value& e : *list) {
    auto m = readMember(e);
    if (!m.ok()) return m.error();
    out.members.push_back(std::move(*m));
  }
  return out;
}

std::string upperForPosition(std::string_view s) {
  // Only ASCII words map, but two non-ASCII letters upper-case into ASCII ones (dotless i and
  // long s); treat them the way a Unicode upper-casing would.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The two bytes are the UTF-8 form of dotless i. The length check keeps a lone lead byte at
    // the end from reading past the text; such a byte is copied unchanged. The extra increment
    // skips the second byte, so "m", 0xC4, 0xB1, "d" becomes "MID".
    if (c == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB1) {
      out.push_back('I');
      ++i;
    } else if (c == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
      out.push_back('S');
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Expects text that is already upper case. The returned views point at string literals, so they
// outlive the argument, which RosterPosition passes as a temporary.
std::string_view positionWord(std::string_view upper) {
  if (upper == "TOP") return "top";
  if (upper == "JUNGLE") return "jungle";
  if (upper == "MID" || upper == "MIDDLE") return "mid";
  if (upper == "ADC" || upper == "BOTTOM") return "adc";
  if (upper == "SUPPORT" || upper == "UTILITY") return "support";
  return {};
}

// Champion ids come from outside; a value past the row's integer range is clamped.
int clampChampion(int64_t id) { return json::NarrowInt<int>(id); }

// Appends one team's rows. The used set is shared between the calls for both teams, so when two
// members get the same key the first one wins, and an ally wins over an enemy.
void appendRows(std::vector<Participant>& rows, std::set<std::string>& used,
                const std::vector<RosterMember>& members, std::string_view team) {
  for (size_t i = 0; i < members.size(); ++i) {
    const RosterMember& m = members[i];
    Participant row =
        IdentifyRosterMember(m.puuid, m.names, team, m.cellId, static_cast<int64_t>(i));
    // The key is claimed before anything else is filled in; a duplicate adds no row, which keeps
    // keys unique in the result.
    if (!used.insert(row.key).second) continue;

    // A positive id is a selected champion, 0 is none yet, and a missing or negative id counts as
    // unavailable.
    if (m.championId && *m.championId > 0) {
      row.championId = clampChampion(*m.championId);
      row.championState = "selected";
    } else if (m.championId && *m.championId == 0) {
      row.championId = 0;
      row.championState = "unselected";
    } else {
      row.championId = 0;
      row.championState = "unavailable";
    }
    // An intent only fills a gap: championId 0 with intent 64 gives 64 and "intent", while
    // championId 99 with intent 64 stays 99 and "selected". It also replaces "unavailable".
    if (row.championId == 0 && m.championPickIntent && *m.championPickIntent > 0) {
      row.championId = clampChampion(*m.championPickIntent);
      row.championState = "intent";
    }

    // Without a positive id the token stays as it was, and a row with an empty token is left out
    // of premade groups.
    if (m.teamParticipantId && *m.teamParticipantId > 0) {
      row.groupToken = std::to_string(*m.teamParticipantId);
    }
    // Order matters: the selected position is tried first, and the assigned one counts only if the
    // first maps to no known word.
    row.position = RosterPosition({m.selectedPosition, m.assignedPosition});
    rows.push_back(std::move(row));
  }
}

std::vector<Participant> mergeRoster(const std::vector<RosterMember>& allies,
                                     const std::vector<RosterMember>& enemies) {
  std::vector<Participant> rows;
  rows.reserve(allies.size() + enemies.size());
  std::set<std::string> used;
  appendRows(rows, used, allies, kTeamAlly);
  appendRows(rows, used, enemies, kTeamEnemy);
  return rows;
}

bool hasPUUID(const std::vector<RosterMember>& members, std::string_view puuid) {
  for (const RosterMember& m : members) {
    if (m.puuid == puuid) return true;
  }
  return false;
}

bool isTeamWord(std::string_view team) { return team == kTeamAlly || team == kTeamEnemy; }

}  // namespace

// Text that maps to nothing is skipped, not treated as an answer: {"", "utility"} gives "support".
std::string RosterPosition(const std::vector<std::string_view>& positions) {
  for (std::string_view p : positions) {
    std::string_view word = positionWord(upperForPosition(p));
    if (!word.empty()) return std::string(word);
  }
  return {};
}

// A null document or a missing gameData leaves both teams empty. That succeeds with no rows when
// selfPUUID is empty, and fails with kErrSelfNotInGame otherwise.
RosterParse ParseGameflowRosterForPlayer(std::string_view document, std::string_view selfPUUID) {
  RosterParse out;
  auto doc = json::Parse(document);
  if (!doc.ok()) {
    out.error = doc.error();
    return out;
  }
  if (!doc->is_object() && !doc->is_null()) {
    out.error = JsonTypeError("game-flow session: not an object");
    return out;
  }
  MemberList teamOne, teamTwo;
  if (doc->is_object()) {
    const Value* gameData = json::Field(*doc, "gameData");
    if (gameData != nullptr && !gameData->is_null()) {
      if (!gameData->is_object()) {
        out.error = JsonTypeError("gameData: not an object");
        return out;
      }
      if (auto s = json::Read(*gameData, "gameId", out.gameId); !s.ok()) {
        out.gameId = 0;
        out.error = s.error();
        return out;
      }
      auto one = readMembers(*gameData, "teamOne");
      // teamTwo is read only if teamOne was good; otherwise two carries teamOne's error, so the
      // single check below covers both lists.
      auto two = one.ok() ? readMembers(*gameData, "teamTwo") : Result<MemberList>(one.error());
      if (!two.ok()) {
        // A malformed team list also drops the game id read just before, unlike the failure for an
        // account that is in neither team.
        out.gameId = 0;
        out.error = two.error();
        return out;
      }
      teamOne = std::move(*one);
      teamTwo = std::move(*two);
    }
  }

  // Pointers let the sides be exchanged without moving the member lists.
  const std::vector<RosterMember>* allies = &teamOne.members;
  const std::vector<RosterMember>* enemies = &teamTwo.members;
  // An empty selfPUUID must skip the search, because it would match any member without a PUUID.
  // teamOne is searched first, so a PUUID present in both teams leaves teamOne as the allies.
  if (!selfPUUID.empty() && !hasPUUID(teamOne.members, selfPUUID)) {
    if (!hasPUUID(teamTwo.members, selfPUUID)) {
      out.error = NewError(std::string(kErrSelfNotInGame));
      return out;
    }
    std::swap(allies, enemies);
  }
  out.participants = mergeRoster(*allies, *enemies);
  AssignPremades(out.participants, kGroupSourceClient);
  return out;
}

RosterParse ParseChampSelectSession(std::string_view document) {
  RosterParse out;
  auto doc = json::Parse(document);
  if (!doc.ok()) {
    out.error = doc.error();
    return out;
  }
  if (!doc->is_object()) {
    out.error = doc->is_null() ? NewError(std::string(kErrChampSelectShape))
                               : JsonTypeError("champ-select session: not an object");
    return out;
  }
  // Held in a local until the lists and actions have decoded, so a type error returns game id 0,
  // while a missing team list below still reports the id.
  int64_t gameId = 0;
  if (auto s = json::Read(*doc, "gameId", gameId); !s.ok()) {
    out.error = s.error();
    return out;
  }
  auto mine = readMembers(*doc, "myTeam");
  if (!mine.ok()) {
    out.error = mine.error();
    return out;
  }
  auto theirs = readMembers(*doc, "theirTeam");
  if (!theirs.ok()) {
    out.error = theirs.error();
    return out;
  }

  // Decode every action before using any: a wrong type anywhere fails the document.
  struct Action {
    std::optional<int64_t> actorCellId;
    int64_t championId = 0;
    std::string type;
    bool completed = false;
    bool isInProgress = false;
  };
  std::vector<Action> actions;
  if (const Value* groups = json::Field(*doc, "actions"); groups != nullptr && !groups->is_null()) {
    if (!groups->is_array()) {
      out.error = JsonTypeError("actions: not an array");
      return out;
    }
    for (const Value& group : *groups) {
      if (group.is_null()) continue;
      if (!group.is_array()) {
        out.error = JsonTypeError("actions: not a list of lists");
        return out;
      }
      for (const Value& a : group) {
        Action act;
        // A null action stays at its defaults; its empty type means the pick filter below ignores
        // it.
        if (!a.is_null()) {
          if (!a.is_object()) {
            out.error = JsonTypeError("action: not an object");
            return out;
          }
          // Each read runs only if the one before succeeded, so s ends up holding the first error.
          Status s = json::Read(a, "actorCellId", act.actorCellId);
          if (s.ok()) s = json::Read(a, "championId", act.championId);
          if (s.ok()) s = json::Read(a, "type", act.type);
          if (s.ok()) s = json::Read(a, "completed", act.completed);
          if (s.ok()) s = json::Read(a, "isInProgress", act.isInProgress);
          if (!s.ok()) {
            out.error = s.error();
            return out;
          }
        }
        actions.push_back(std::move(act));
      }
    }
  }
  out.gameId = gameId;
  if (!mine->present || !theirs->present) {
    out.error = NewError(std::string(kErrChampSelectShape));
    return out;
  }

  for (const Action& act : actions) {
    // Only an unfinished pick in progress with a real champion counts as an intent; bans and
    // completed picks are passed over.
    if (act.type != "pick" || !act.actorCellId || !act.isInProgress || act.completed ||
        act.championId <= 0) {
      continue;
    }
    // Must run before mergeRoster, which turns the intent into the row's champion. Only myTeam is
    // updated. The action replaces an intent the member already carried, and if several actions
    // match one cell the last one stands.
    for (RosterMember& m : mine->members) {
      if (m.cellId && *m.cellId == *act.actorCellId && (!m.championId || *m.championId == 0)) {
        m.championPickIntent = act.championId;
      }
    }
  }
  out.participants = mergeRoster(mine->members, theirs->members);
  return out;
}

Result<std::vector<Participant>> ParseChampSelectRoster(std::string_view document) {
  RosterParse p = ParseChampSelectSession(document);
  if (!p.ok()) return p.error;
  return std::move(p.participants);
}

// Every failure, from broken JSON to a wrongly typed field, is reported as the same
// kErrLobbyShape. No champion, position or team id is read, so the rows are "unavailable" and
// carry no group token.
Result<std::vector<Participant>> ParseLobbyRoster(std::string_view document) {
  auto doc = json::Parse(document);
  if (!doc.ok() || !doc->is_object()) return NewError(std::string(kErrLobbyShape));
  const Value* list = json::Field(*doc, "members");
  if (list == nullptr || list->is_null() || !list->is_array()) {
    return NewError(std::string(kErrLobbyShape));
  }
  std::vector<RosterMember> members;
  for (const Value& e : *list) {
    RosterMember m;
    bool isBot = false;
    bool isSpectator = false;
    if (!e.is_null()) {
      if (!e.is_object()) return NewError(std::string(kErrLobbyShape));
      Status s = json::Read(e, "puuid", m.puuid);
      if (s.ok()) s = ReadNameFields(e, m.names);
      if (s.ok()) s = json::Read(e, "isBot", isBot);
      if (s.ok()) s = json::Read(e, "isSpectator", isSpectator);
      if (!s.ok()) return NewError(std::string(kErrLobbyShape));
    }
    // Filtering happens before mergeRoster, so the index used to identify a member counts only
    // those kept. A bot or spectator with a wrongly typed field has already failed the document by
    // this point.
    if (isBot || isSpectator) continue;
    members.push_back(std::move(m));
  }
  return mergeRoster(members, {});
}

// Matches rows by PUUID alone. Rows of roster without a partner in second pass through with their
// token and position unchanged, and rows found only in second are ignored.
Result<std::vector<Participant>> MergeGroupFields(const std::vector<Participant>& roster,
                                                  const std::vector<Participant>& second) {
  if (second.size() > 10) return NewError(std::string(kErrGroupSize));
  std::map<std::string, const Participant*> byPUUID;
  for (const Participant& p : second) {
    // Rows without a known PUUID cannot be matched, so they are skipped before the team and
    // duplicate checks and cannot fail the merge.
    if (!IsKnownPUUID(p.puuid)) continue;
    if (!isTeamWord(p.team)) return NewError(std::string(kErrGroupTeam));
    if (!byPUUID.emplace(p.puuid, &p).second) return NewError(std::string(kErrGroupDuplicate));
  }

  std::vector<Participant> merged = roster;
  std::vector<bool> tookToken(merged.size(), false);
  for (size_t i = 0; i < merged.size(); ++i) {
    Participant& row = merged[i];
    auto it = byPUUID.find(row.puuid);
    if (it == byPUUID.end()) continue;
    const Participant& other = *it->second;
    // Matched rows must agree on the team, and on the token when both have one. A token on one
    // side only is no conflict; it is what the merge fills in.
    if (row.team != other.team || (!row.groupToken.empty() && !other.groupToken.empty() &&
                                   row.groupToken != other.groupToken)) {
      return NewError(std::string(kErrGroupConflict));
    }
    if (row.groupToken.empty() && !other.groupToken.empty()) {
      row.groupToken = other.groupToken;
      tookToken[i] = true;
    }
    if (row.position.empty()) row.position = other.position;
  }
  AssignPremades(merged, kGroupSourceClient);
  // Has to follow AssignPremades, which resets groupSource and would overwrite the value. One
  // premade group can therefore hold rows with different sources.
  for (size_t i = 0; i < merged.size(); ++i) {
    if (tookToken[i]) merged[i].groupSource = std::string(kGroupSourceRegional);
  }
  return merged;
}

void AssignPremades(std::vector<Participant>& rows, std::string_view source) {
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < rows.size(); ++i) {
    Participant& row = rows[i];
    // Old results are cleared before any check, so rows that no longer qualify keep nothing from
    // an earlier call.
    row.premadeGroup.clear();
    row.premadeSize = 0;
    row.groupSource.clear();
    // A row without a known PUUID still takes part as long as it has a key.
    if (!IsKnownPUUID(row.puuid) && row.key.empty()) continue;
    if (!isTeamWord(row.team)) continue;
    if (row.groupToken.empty()) continue;
    // Set for every row with a token, even if its group later proves too small or too large to
    // count.
    row.groupSource = std::string(source);
    // The team is part of the map key, so token 7 on both sides makes two separate groups. Row
    // indices are stored because the rows are written in the second pass.
    groups[row.team + ":" + row.groupToken].push_back(i);
  }
  for (const auto& [name, members] : groups) {
    // A token held by one row, or by six or more, forms no premade: those rows keep an empty
    // premadeGroup and size 0.
    if (members.size() < 2 || members.size() > 5) continue;
    const Participant& first = rows[members.front()];
    std::string id = first.team + "-" + Sha256Hex(first.groupToken);
    for (size_t i : members) {
      rows[i].premadeGroup = id;
      rows[i].premadeSize = static_cast<int>(members.size());
    }
  }
}

}  // namespace mq::core
