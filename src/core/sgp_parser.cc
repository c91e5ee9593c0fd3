#include "core/sgp_parser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/arena.h"
#include "core/detail_internal.h"
#include "core/history_parser.h"
#include "core/history_record.h"
#include "core/identity.h"
#include "core/timeline_internal.h"
#include "core/timeline_parser.h"

namespace mq::core {
namespace {

using json::Field;
using json::Value;

std::string matchIdOf(std::string_view platform, std::int64_t gameId) {
  std::string id(platform);
  id += '_';
  id += std::to_string(gameId);
  return id;
}

// The record metadata every regional document carries.
struct Metadata {
  std::string product;
  std::string infoType;
  std::string matchId;
};

// False when the record is not an object or its metadata does not decode.
bool decodeMetadata(const Value& record, Metadata& meta) {
  if (!record.is_object()) return false;
  Status s = json::WithObject(record, "metadata", [&](const Value& m) -> Status {
    if (Status r = json::Read(m, "product", meta.product); !r.ok()) return r;
    if (Status r = json::Read(m, "info_type", meta.infoType); !r.ok()) return r;
    return json::Read(m, "match_id", meta.matchId);
  });
  return s.ok();
}

bool metadataIs(const Metadata& meta, std::string_view infoType, std::string_view matchId) {
  return meta.product == "lol" && meta.infoType == infoType && meta.matchId == matchId;
}

// The embedded game or timeline object, or null when it is missing or not an object.
const Value* embedded(const Value& record) {
  const Value* v = Field(record, "json");
  return v != nullptr && v->is_object() ? v : nullptr;
}

// Field on a value the caller owns and rewrites.
Value* mutableField(Value& obj, std::string_view key) {
  return const_cast<Value*>(Field(obj, key));
}

// The PUUID list of a record's metadata, raw; null when there is none.
const Value& metadataParticipants(const Value& record) {
  static const Value kNone;
  const Value* meta = Field(record, "metadata");
  const Value* list = meta != nullptr ? Field(*meta, "participants") : nullptr;
  return list != nullptr ? *list : kNone;
}

// The perk choices of a regional `perks` object, decoded without building anything on the
// heap. False when it does not decode; `out` is then untouched.
bool decodePerks(const Value& perks, FlatParticipantKeys& out) {
  std::array<OptInt, 3> shards;
  Status s = json::WithObject(perks, "statPerks", [&](const Value& sp) -> Status {
    if (Status r = json::Read(sp, "offense", shards[0]); !r.ok()) return r;
    if (Status r = json::Read(sp, "flex", shards[1]); !r.ok()) return r;
    return json::Read(sp, "defense", shards[2]);
  });
  if (!s.ok()) return false;
  std::array<OptInt, 2> styles;  // of the first two styles
  std::array<OptInt, 6> chosen;  // the first six selections of all styles, in order
  size_t styleCount = 0;
  size_t chosenCount = 0;
  s = json::ForEach(perks, "styles", [&](const Value& v, size_t) -> Status {
    if (Status r = json::CheckObject(v, "style"); !r.ok()) return r;
    OptInt style;
    if (Status r = json::Read(v, "style", style); !r.ok()) return r;
    Status r = json::ForEach(v, "selections", [&](const Value& sel, size_t) -> Status {
      if (Status c = json::CheckObject(sel, "selection"); !c.ok()) return c;
      OptInt perk;
      if (Status c = json::Read(sel, "perk", perk); !c.ok()) return c;
      // Further selections are still checked, but dropped.
      if (chosenCount < chosen.size()) chosen[chosenCount++] = perk.value_or(0);
      return {};
    });
    if (!r.ok()) return r;
    if (styleCount < styles.size()) styles[styleCount] = style;
    ++styleCount;
    return {};
  });
  if (!s.ok()) return false;

  if (styles[0].value_or(0) > 0) out.perkPrimaryStyle = styles[0];
  if (styles[1].value_or(0) > 0) out.perkSubStyle = styles[1];
  for (size_t i = 0; i < chosenCount; ++i) out.perk[i] = chosen[i];
  for (size_t i = 0; i < shards.size(); ++i) {
    if (shards[i]) out.statPerk[i] = shards[i];
  }
  return true;
}

// The stats keys the client keeps for the perk choices, filled from a regional `perks` object.
// A `perks` value that does not decode leaves them as they are.
void copyPerks(const Value& perks, Value& stats) {
  static constexpr const char* kPerkKeys[] = {"perk0", "perk1", "perk2",
                                              "perk3", "perk4", "perk5"};
  static constexpr const char* kShardKeys[] = {"statPerk0", "statPerk1", "statPerk2"};
  FlatParticipantKeys keys;
  if (!decodePerks(perks, keys)) return;
  if (keys.perkPrimaryStyle) stats["perkPrimaryStyle"] = *keys.perkPrimaryStyle;
  if (keys.perkSubStyle) stats["perkSubStyle"] = *keys.perkSubStyle;
  for (size_t i = 0; i < keys.perk.size(); ++i) {
    if (keys.perk[i]) stats[kPerkKeys[i]] = *keys.perk[i];
  }
  for (size_t i = 0; i < keys.statPerk.size(); ++i) {
    if (keys.statPerk[i]) stats[kShardKeys[i]] = *keys.statPerk[i];
  }
}

// A participant of the regional layout, decoded as its rewrite into the client's layout
// would be: the participant's own keys serve as its stats, the summoner spells stand in for
// the spell keys, and the perk choices for the stats' perk keys.
Result<HistoryParticipant> decodeRegionalParticipant(const Value& p) {
  FlatParticipantKeys keys;
  keys.spell1Id = Field(p, "summoner1Id");
  keys.spell2Id = Field(p, "summoner2Id");
  if (const Value* perks = Field(p, "perks"); perks != nullptr && perks->is_object()) {
    decodePerks(*perks, keys);
  }
  return decodeFlatParticipant(p, keys);
}

Value identitiesJson(const std::vector<HistoryIdentity>& identities) {
  Value list = Value::array();
  for (const HistoryIdentity& id : identities) {
    list.push_back({{"participantId", id.participantId}, {"player", {{"puuid", id.puuid}}}});
  }
  return list;
}

// The first steps of normalizeSGPGame, on the game in place: the game's queue and participant
// list are checked (`list` is left pointing at the list, null when there is none), and an
// Arena game gets its identities from the metadata's PUUID list. On failure the game is left
// unchanged.
Status checkGame(Value& game, const Value& metadataParticipants, Value*& list) {
  std::int64_t queueId = 0;
  list = game.is_object() ? mutableField(game, "participants") : nullptr;
  if (!game.is_object() || !json::Read(game, "queueId", queueId).ok() ||
      (list != nullptr && (!list->is_array() || list->size() > kSGPMaxParticipants))) {
    return PlainError(kSGPParticipantsInvalid);
  }
  if (list != nullptr) {
    for (const Value& p : *list) {
      if (!p.is_object()) return PlainError(kSGPParticipantsInvalid);
    }
  }

  if (isArenaQueue(queueId)) {
    // Arena records carry no identities; they are rebuilt from the metadata's PUUID list.
    std::vector<std::string> expected;
    if (!json::Decode(metadataParticipants, "participants", expected).ok()) expected.clear();
    std::vector<Value> raw;
    if (list != nullptr) raw.assign(list->begin(), list->end());
    std::optional<std::vector<HistoryIdentity>> identities = sgpArenaIdentities(raw, expected);
    if (identities && !identities->empty()) {
      game["participantIdentities"] = identitiesJson(*identities);
    } else {
      game["participantIdentities"] = nullptr;
    }
  }
  return {};
}

// normalizeSGPGame on the game itself, which the parsers own after decoding; on failure the
// game is left unchanged.
Status normalizeInPlace(Value& game, const Value& metadataParticipants) {
  Value* list = nullptr;
  if (Status s = checkGame(game, metadataParticipants, list); !s.ok()) return s;
  if (list == nullptr) {
    game["participants"] = Value::array();
    return {};
  }
  for (Value& p : *list) {
    Value stats = p;
    if (const Value* perks = Field(p, "perks"); perks != nullptr && perks->is_object()) {
      copyPerks(*perks, stats);
    }
    if (const Value* v = Field(p, "summoner1Id")) p["spell1Id"] = Value(*v);
    if (const Value* v = Field(p, "summoner2Id")) p["spell2Id"] = Value(*v);
    p["stats"] = std::move(stats);
  }
  return {};
}

}  // namespace

Result<Value> normalizeSGPGame(const Value& game, const Value& metadataParticipants) {
  Value out = game;
  if (Status s = normalizeInPlace(out, metadataParticipants); !s.ok()) return s.error();
  return out;
}

ParsedHistory ParseSGPHistory(std::string_view page, std::string_view targetPuuid,
                              std::string_view platform) {
  return ParseSGPHistory(page, targetPuuid, platform, RealClock()->Now());
}

ParsedHistory ParseSGPHistory(std::string_view page, std::string_view targetPuuid,
                              std::string_view platform, WallTime now) {
  ParsedHistory out;
  Result<Value> doc = json::Parse(page);
  Value* records = doc.ok() && doc->is_object() ? mutableField(*doc, "games") : nullptr;
  if (records == nullptr || !records->is_array() || records->size() > kSGPPageMaxRecords) {
    out.error = PlainError(kSGPPageInvalid);
    return out;
  }

  // Every record is checked before any is used: one foreign record fails the whole page.
  for (const Value& record : *records) {
    Metadata meta;
    const Value* game = decodeMetadata(record, meta) ? embedded(record) : nullptr;
    std::int64_t gameId = 0;
    std::string gamePlatform;
    if (game == nullptr || !json::Read(*game, "gameId", gameId).ok() ||
        !json::Read(*game, "platformId", gamePlatform).ok() || gameId < 1 ||
        gamePlatform != platform || !metadataIs(meta, "summary", matchIdOf(platform, gameId))) {
      out.error = PlainError(kSGPRecordUnverified);
      return out;
    }
  }

  // Every game is checked (and an Arena game given its identities) before any is decoded.
  // The games are then decoded where they lie, as their rewrite into the client's layout
  // would be: the page is never rewritten or held twice.
  std::vector<const Value*> games;
  games.reserve(records->size());
  for (Value& record : *records) {
    Value& game = *mutableField(record, "json");  // an object: checked above
    Value* list = nullptr;
    if (Status s = checkGame(game, metadataParticipants(record), list); !s.ok()) {
      out.error = s.error();
      return out;
    }
    games.push_back(&game);
  }
  out = internal::parseHistoryGames(
      games.size(),
      [&games](size_t i) { return decodeHistoryGame(*games[i], decodeRegionalParticipant); },
      targetPuuid, now);
  out.history.meta.scope = std::string(kSGPHistoryScope);
  return out;
}

Result<MatchDetail> ParseSGPMatchDetail(std::string_view record, std::int64_t gameId,
                                        std::string_view targetPuuid, std::string_view platform) {
  return ParseSGPMatchDetail(record, gameId, targetPuuid, platform, RealClock()->Now());
}

Result<MatchDetail> ParseSGPMatchDetail(std::string_view record, std::int64_t gameId,
                                        std::string_view targetPuuid, std::string_view platform,
                                        WallTime now) {
  Result<Value> doc = json::Parse(record);
  Metadata meta;
  if (!doc.ok() || !decodeMetadata(*doc, meta) ||
      !metadataIs(meta, "summary", matchIdOf(platform, gameId))) {
    return PlainError(kSGPDetailRecordUnverified);
  }
  const Value* game = embedded(*doc);
  std::int64_t ownId = 0;
  std::string ownPlatform;
  if (game == nullptr || !json::Read(*game, "gameId", ownId).ok() ||
      !json::Read(*game, "platformId", ownPlatform).ok() || ownId != gameId ||
      ownPlatform != platform) {
    return PlainError(kSGPDetailGameMismatch);
  }
  Value& owned = *mutableField(*doc, "json");  // `game`, an object
  if (Status s = normalizeInPlace(owned, metadataParticipants(*doc)); !s.ok()) return s.error();
  return internal::parseDetailValue(owned, gameId, targetPuuid, now);
}

Result<MatchTimeline> ParseSGPTimeline(std::string_view record, std::string_view targetPuuid,
                                       std::string_view platform, const MatchDetail& detail) {
  if (!IsKnownPUUID(targetPuuid)) return PlainError(kSGPTimelineTargetMissing);
  // The embedded timeline is held to the client timeline's limit; the record around it only
  // makes it larger.
  if (record.size() > kTimelineMaxBytes) return PlainError(kSGPTimelineRecordUnverified);

  Result<Value> parsed = json::Parse(record);
  Metadata meta;
  if (!parsed.ok() || !decodeMetadata(*parsed, meta) ||
      !metadataIs(meta, "details", matchIdOf(platform, detail.gameId))) {
    return PlainError(kSGPTimelineRecordUnverified);
  }

  const Value* timeline = embedded(*parsed);
  if (timeline == nullptr) return PlainError(kSGPTimelineGameMismatch);
  std::int64_t gameId = 0;
  const Value* listed = Field(*timeline, "participants");
  if (!json::Read(*timeline, "gameId", gameId).ok() || gameId != detail.gameId ||
      (listed != nullptr && (!listed->is_array() || listed->size() > kSGPMaxParticipants))) {
    return PlainError(kSGPTimelineGameMismatch);
  }

  struct Listed {
    std::int64_t participantId = 0;
    std::string puuid;
  };
  std::vector<Listed> participants;
  if (listed != nullptr) {
    participants.reserve(listed->size());
    for (const Value& item : *listed) {
      Listed p;
      if (!json::CheckObject(item, "participant").ok() ||
          !json::Read(item, "participantId", p.participantId).ok() ||
          !json::Read(item, "puuid", p.puuid).ok()) {
        return PlainError(kSGPTimelineGameMismatch);
      }
      participants.push_back(std::move(p));
    }
  }

  std::vector<std::int64_t> seen;
  int carriers = 0;  // listed participants with the target's PUUID
  int verified = 0;  // of those, the ones the detail marks as its target
  for (const Listed& p : participants) {
    if (p.participantId < 1 || std::find(seen.begin(), seen.end(), p.participantId) != seen.end())
      return PlainError(kSGPTimelineParticipantsInvalid);
    seen.push_back(p.participantId);
    if (p.puuid != targetPuuid) continue;
    ++carriers;
    verified += static_cast<int>(std::count_if(
        detail.players.begin(), detail.players.end(),
        [&](const MatchPlayer& m) { return m.target && m.participantId == p.participantId; }));
  }
  // Two listed participants with the target's PUUID mean the list cannot be trusted, even when
  // only one of them is the detail's target.
  if (carriers != 1 || verified != 1) return PlainError(kSGPTimelineTargetUnverified);

  return internal::parseTimelineValue(*timeline, detail);
}

}  // namespace mq::core
