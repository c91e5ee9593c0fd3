#include "core/history_record.h"

#include <unicode/uchar.h>

#include <string>

#include "base/json_read.h"
#include "base/text.h"
#include "core/identity.h"

namespace mq::core {
namespace {

// Simple (one rune to one rune) upper-case mapping; bytes that are not UTF-8 pass through.
std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s, i);
    if (!r.valid) {
      out.append(s.substr(i, r.size));
    } else if (r.rune < 0x80) {
      const char c = static_cast<char>(r.rune);
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    } else {
      // The mapping keeps the number of runes but not of bytes: U+0131 takes two bytes and becomes
      // the one-byte I. The reserve above is therefore a size hint, not a limit.
      AppendUtf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(r.rune))));
    }
    i += r.size;
  }
  return out;
}

// White space only (not the zero-width marks that the name rules also trim).
std::string_view trimWhiteSpace(std::string_view s) {
  size_t begin = 0;
  size_t end = 0;  // one past the last rune that is not white space
  bool leading = true;
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s, i);
    const bool space = r.valid && IsSpace(r.rune);
    // One forward pass finds both ends: `begin` moves only until the first kept rune, `end` moves
    // past each kept one. " TOP " gives begin 1 and end 4, so three bytes from offset 1. Text of
    // two spaces leaves begin 2 and end 0, which the return turns into an empty view. Bytes that
    // do not decode count as text and are kept.
    if (leading && space) begin = i + r.size;
    if (!space) {
      leading = false;
      end = i + r.size;
    }
    i += r.size;
  }
  return end > begin ? s.substr(begin, end - begin) : std::string_view();
}

std::string upperTrim(std::string_view s) { return toUpper(trimWhiteSpace(s)); }

// Each reader stops at the first field of the wrong type; the whole record (or participant)
// then does not decode.
#define MQ_READ(obj, key, out)                                              \
  do {                                                                      \
    if (Status s_ = json::Read(obj, key, out); !s_.ok()) return s_.error(); \
  } while (0)

// `flat`, when given, holds values that stand in for keys of `v`.
Result<HistoryStats> decodeHistoryStats(const nlohmann::json& v,
                                        const FlatParticipantKeys* flat = nullptr) {
  HistoryStats s;
  if (Status st = json::CheckObject(v, "stats"); !st.ok()) return st.error();
  MQ_READ(v, "totalHeal", s.totalHeal);
  MQ_READ(v, "totalDamageShieldedOnTeammates", s.totalDamageShieldedOnTeammates);
  MQ_READ(v, "playerSubteamId", s.playerSubteamId);
  MQ_READ(v, "subteamPlacement", s.subteamPlacement);
  MQ_READ(v, "participantId", s.participantId);
  MQ_READ(v, "teamId", s.teamId);
  MQ_READ(v, "gameEndedInEarlySurrender", s.gameEndedInEarlySurrender);
  static constexpr const char* kPerks[] = {"perk0", "perk1", "perk2", "perk3", "perk4", "perk5"};
  for (size_t i = 0; i < s.perk.size(); ++i) {
    if (flat != nullptr && flat->perk[i]) {
      s.perk[i] = flat->perk[i];
    } else {
      MQ_READ(v, kPerks[i], s.perk[i]);
    }
  }
  if (flat != nullptr && flat->perkPrimaryStyle) {
    s.perkPrimaryStyle = flat->perkPrimaryStyle;
  } else {
    MQ_READ(v, "perkPrimaryStyle", s.perkPrimaryStyle);
  }
  if (flat != nullptr && flat->perkSubStyle) {
    s.perkSubStyle = flat->perkSubStyle;
  } else {
    MQ_READ(v, "perkSubStyle", s.perkSubStyle);
  }
  MQ_READ(v, "win", s.win);
  MQ_READ(v, "championId", s.championId);
  MQ_READ(v, "kills", s.kills);
  MQ_READ(v, "deaths", s.deaths);
  MQ_READ(v, "assists", s.assists);
  MQ_READ(v, "goldEarned", s.goldEarned);
  MQ_READ(v, "totalDamageDealtToChampions", s.totalDamageDealtToChampions);
  MQ_READ(v, "totalMinionsKilled", s.totalMinionsKilled);
  MQ_READ(v, "neutralMinionsKilled", s.neutralMinionsKilled);
  static constexpr const char* kItems[] = {"item0", "item1", "item2", "item3",
                                           "item4", "item5", "item6"};
  for (size_t i = 0; i < s.item.size(); ++i) MQ_READ(v, kItems[i], s.item[i]);
  MQ_READ(v, "champLevel", s.champLevel);
  MQ_READ(v, "totalDamageTaken", s.totalDamageTaken);
  MQ_READ(v, "visionScore", s.visionScore);
  MQ_READ(v, "wardsPlaced", s.wardsPlaced);
  MQ_READ(v, "wardsKilled", s.wardsKilled);
  MQ_READ(v, "visionWardsBoughtInGame", s.visionWardsBoughtInGame);
  MQ_READ(v, "tripleKills", s.tripleKills);
  MQ_READ(v, "quadraKills", s.quadraKills);
  MQ_READ(v, "pentaKills", s.pentaKills);
  static constexpr const char* kShards[] = {"statPerk0", "statPerk1", "statPerk2"};
  for (size_t i = 0; i < s.statPerk.size(); ++i) {
    if (flat != nullptr && flat->statPerk[i]) {
      s.statPerk[i] = flat->statPerk[i];
    } else {
      MQ_READ(v, kShards[i], s.statPerk[i]);
    }
  }
  return s;
}

// A spell key, or the value standing in for it.
Status readSpell(const nlohmann::json& v, const char* key, const nlohmann::json* instead,
                 OptInt& out) {
  if (instead != nullptr) return json::Decode(*instead, key, out);
  return json::Read(v, key, out);
}

// Both layouts: the client's (stats under `stats`) when `flat` is null, else the regional one.
Result<HistoryParticipant> decodeParticipant(const nlohmann::json& v,
                                             const FlatParticipantKeys* flat) {
  HistoryParticipant p;
  if (Status st = json::CheckObject(v, "participant"); !st.ok()) return st.error();
  MQ_READ(v, "teamId", p.teamId);
  MQ_READ(v, "puuid", p.puuid);
  MQ_READ(v, "participantId", p.participantId);
  MQ_READ(v, "championId", p.championId);
  if (Status st = readSpell(v, "spell1Id", flat ? flat->spell1Id : nullptr, p.spell1Id);
      !st.ok()) {
    return st.error();
  }
  if (Status st = readSpell(v, "spell2Id", flat ? flat->spell2Id : nullptr, p.spell2Id);
      !st.ok()) {
    return st.error();
  }
  MQ_READ(v, "teamPosition", p.teamPosition);
  MQ_READ(v, "individualPosition", p.individualPosition);
  MQ_READ(v, "lane", p.lane);
  MQ_READ(v, "role", p.role);
  MQ_READ(v, "riotIdGameName", p.riotIdGameName);
  MQ_READ(v, "riotIdTagline", p.riotIdTagline);
  MQ_READ(v, "summonerName", p.summonerName);
  // A missing timeline leaves both timeline texts empty, but one that is present and not an object
  // fails the participant.
  if (const nlohmann::json* t = json::Field(v, "timeline")) {
    if (Status st = json::CheckObject(*t, "timeline"); !st.ok()) return st.error();
    MQ_READ(*t, "lane", p.timelineLane);
    MQ_READ(*t, "role", p.timelineRole);
  }
  // In the regional layout the same object is read a second time as its own stats, so teamId,
  // participantId and championId land in both places. In the client layout a missing `stats` is no
  // error: the optionals stay empty, so `win` is unknown rather than false.
  if (flat != nullptr) {
    Result<HistoryStats> stats = decodeHistoryStats(v, flat);
    if (!stats.ok()) return stats.error();
    p.stats = std::move(*stats);
  } else if (const nlohmann::json* st = json::Field(v, "stats")) {
    Result<HistoryStats> stats = decodeHistoryStats(*st);
    if (!stats.ok()) return stats.error();
    p.stats = std::move(*stats);
  }
  return p;
}

}  // namespace

Result<HistoryParticipant> decodeHistoryParticipant(const nlohmann::json& v) {
  return decodeParticipant(v, nullptr);
}

// The extra argument keeps this from being a ParticipantDecoder itself. That type is a plain
// function pointer, so a caller of decodeHistoryGame needs a function that builds the keys from
// the record, not a capturing lambda.
Result<HistoryParticipant> decodeFlatParticipant(const nlohmann::json& v,
                                                 const FlatParticipantKeys& keys) {
  return decodeParticipant(v, &keys);
}

Result<HistoryIdentity> decodeHistoryIdentity(const nlohmann::json& v) {
  HistoryIdentity id;
  if (Status st = json::CheckObject(v, "participantIdentities"); !st.ok()) return st.error();
  MQ_READ(v, "participantId", id.participantId);
  // Without a player object the four texts stay empty, and identityName then gets no name from
  // this identity.
  if (const nlohmann::json* player = json::Field(v, "player")) {
    if (Status st = json::CheckObject(*player, "player"); !st.ok()) return st.error();
    MQ_READ(*player, "puuid", id.puuid);
    MQ_READ(*player, "gameName", id.gameName);
    MQ_READ(*player, "tagLine", id.tagLine);
    MQ_READ(*player, "summonerName", id.summonerName);
  }
  return id;
}

Result<HistoryGame> decodeHistoryGame(const nlohmann::json& v, ParticipantDecoder participant) {
  HistoryGame g;
  if (Status st = json::CheckObject(v, "game"); !st.ok()) return st.error();
  MQ_READ(v, "gameId", g.gameId);
  MQ_READ(v, "gameCreation", g.gameCreation);
  MQ_READ(v, "gameDate", g.gameDate);
  MQ_READ(v, "queueId", g.queueId);
  MQ_READ(v, "mapId", g.mapId);
  // A map id of 0 means the source did not know the map.
  if (g.mapId == 0) g.mapId.reset();
  MQ_READ(v, "gameDuration", g.gameDuration);
  if (const nlohmann::json* list = json::Field(v, "participants")) {
    if (!list->is_array()) return JsonTypeError("participants: want array");
    g.participants.reserve(list->size());
    for (const nlohmann::json& raw : *list) {
      // The error of a participant is dropped here and an empty slot takes its place, so index i
      // in `participants` still refers to entry i of the document's list. Code that walks the list
      // must test each slot before using it.
      Result<HistoryParticipant> p = participant(raw);
      if (p.ok()) {
        g.participants.emplace_back(std::move(*p));
      } else {
        g.participants.emplace_back(std::nullopt);
      }
    }
  }
  // Identities are stricter than participants: one that does not decode fails the whole game.
  if (Status st = json::ForEach(v, "participantIdentities",
                                [&g](const nlohmann::json& raw, size_t) -> Status {
                                  Result<HistoryIdentity> id = decodeHistoryIdentity(raw);
                                  if (!id.ok()) return id.error();
                                  g.participantIdentities.push_back(std::move(*id));
                                  return {};
                                });
      !st.ok()) {
    return st.error();
  }
  return g;
}

#undef MQ_READ

HistoryParticipant normalizeHistoryParticipant(HistoryParticipant p) {
  // The two ids fall back separately, and a fallback is not checked again. A participantId of 0
  // with 4 in stats becomes 4; with nothing in stats it ends as 0.
  if (p.participantId < 1) p.participantId = p.stats.participantId.value_or(0);
  if (p.teamId < 1) p.teamId = p.stats.teamId.value_or(0);
  return p;
}

int64_t historyChampion(const HistoryParticipant& p) {
  // Only 0 falls back here, unlike the ids above, where negative values do too; a negative
  // champion id is returned as it is.
  return p.championId != 0 ? p.championId : p.stats.championId.value_or(0);
}

std::string standardPosition(std::string_view text) {
  const std::string w = upperTrim(text);
  if (w == "TOP") return "TOP";
  if (w == "JUNGLE") return "JUNGLE";
  if (w == "MID" || w == "MIDDLE") return "MIDDLE";
  if (w == "BOT" || w == "BOTTOM") return "BOTTOM";
  if (w == "SUPPORT" || w == "UTILITY") return "UTILITY";
  return "";
}

std::string historyLane(const HistoryParticipant& p) {
  // The choice is made before trimming. A lane of one space is not empty, so it wins over the
  // timeline lane and the result is "". historyRole follows the same rule.
  return upperTrim(p.lane.empty() ? p.timelineLane : p.lane);
}

std::string historyRole(const HistoryParticipant& p) {
  return upperTrim(p.role.empty() ? p.timelineRole : p.role);
}

std::string historyPosition(const HistoryGame& game, const HistoryParticipant& p) {
  if (std::string w = standardPosition(p.teamPosition); !w.empty()) return w;
  if (std::string w = standardPosition(p.individualPosition); !w.empty()) return w;
  // An absent map id passes this test, and decodeHistoryGame makes 0 absent, so an unknown map
  // leaves the decision to the queue id. Both gates apply only to the guess below; an explicit
  // position word has already returned.
  if (game.mapId && *game.mapId != 11) return "";
  switch (game.queueId) {
    case 400:
    case 420:
    case 430:
    case 440:
    case 490:
      break;
    default:
      return "";
  }
  const std::string lane = historyLane(p);
  const std::string role = historyRole(p);
  if (lane == "TOP" && role == "SOLO") return "TOP";
  if ((lane == "MID" || lane == "MIDDLE") && role == "SOLO") return "MIDDLE";
  // The role is ignored for the jungle, but one of the two spells must be 11. An absent spell
  // compares unequal, so a jungle lane without spell data gives "".
  if (lane == "JUNGLE" && (p.spell1Id == 11 || p.spell2Id == 11)) return "JUNGLE";
  if (lane == "BOT" || lane == "BOTTOM") {
    // A bottom lane with a role outside these four, such as DUO, stays undecided and gives ""
    // rather than picking a side.
    if (role == "CARRY" || role == "DUO_CARRY") return "BOTTOM";
    if (role == "SUPPORT" || role == "DUO_SUPPORT") return "UTILITY";
  }
  return "";
}

namespace {
// One identity's contribution to a name: "" when it gives none and the walk goes on.
std::string identityName(const HistoryParticipant& p, bool ownKnown, const HistoryIdentity& id) {
  // With a known PUUID of its own, a participant accepts only an identity with exactly the same
  // text, even when the participant ids match. Without one, the matching participant id is enough.
  if (ownKnown && p.puuid != id.puuid) return "";
  if (!id.gameName.empty() && !id.tagLine.empty()) return id.gameName + "#" + id.tagLine;
  return id.summonerName;
}
}  // namespace

std::string historyName(const HistoryGame& game, const HistoryParticipant& p) {
  if (!p.riotIdGameName.empty() && !p.riotIdTagline.empty()) {
    return RemoveBidiMarks(p.riotIdGameName + "#" + p.riotIdTagline);
  }
  const bool ownKnown = IsKnownPUUID(p.puuid);
  // Several identities may share a participant id. The first one that yields a name wins, and the
  // participant's own summonerName is used when none does.
  for (const HistoryIdentity& id : game.participantIdentities) {
    if (id.participantId != p.participantId) continue;
    if (std::string name = identityName(p, ownKnown, id); !name.empty()) {
      return RemoveBidiMarks(name);
    }
  }
  return RemoveBidiMarks(p.summonerName);
}

IdentityIndex indexIdentities(const HistoryGame& game) {
  IdentityIndex index;
  for (const HistoryIdentity& id : game.participantIdentities) {
    // The index holds pointers into the game's identity list. The game must outlive it, and adding
    // to or replacing that list leaves the pointers dangling.
    index[id.participantId].push_back(&id);
  }
  return index;
}

std::string historyName(const HistoryParticipant& p, const IdentityIndex& index) {
  if (!p.riotIdGameName.empty() && !p.riotIdTagline.empty()) {
    return RemoveBidiMarks(p.riotIdGameName + "#" + p.riotIdTagline);
  }
  // With an index built from the same game this gives the same name as the overload above, since
  // each group keeps document order. It visits only the identities with this participant id
  // instead of scanning the whole list.
  if (auto it = index.find(p.participantId); it != index.end()) {
    const bool ownKnown = IsKnownPUUID(p.puuid);
    for (const HistoryIdentity* id : it->second) {
      if (std::string name = identityName(p, ownKnown, *id); !name.empty()) {
        return RemoveBidiMarks(name);
      }
    }
  }
  return RemoveBidiMarks(p.summonerName);
}

}  // namespace mq::core
