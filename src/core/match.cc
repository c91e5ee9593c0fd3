/*
 * Describes the JSON form of the match, history and timeline records, and reads a history page
 * request back from JSON. Each record has one overload that passes its keys and fields to an
 * output object, and the choice of helper decides whether an empty value is written or left out.
 * Records that contain others hand them to the record helpers, so a timeline can carry a detail,
 * which carries players, which carry matches. Decoding goes the other way for the request alone,
 * starting from a default record and stopping with an error if a member cannot be read.
 */
#include "core/match.h"

#include "core/internal_json.h"
#include "core/time_format.h"

namespace mq::core {

using internal::PutRecord;
using internal::PutRecordOmitEmpty;
using internal::PutRecords;
using internal::PutRecordsOmitEmpty;
using json::Put;
using json::PutOmitEmpty;

namespace {

// The sink type is a template parameter, so the key list is written once whatever object receives
// it. The overload is picked by the record type, and the order of the calls is the order of the
// keys.
template <class O>
void members(O& o, const MatchPeer& p) {
  Put(o, "participantId", p.participantId);
  Put(o, "teamId", p.teamId);
  Put(o, "championId", p.championId);
  Put(o, "displayName", p.displayName);
  Put(o, "target", p.target);
}

template <class O>
void members(O& o, const ArenaResult& a) {
  Put(o, "placement", a.placement);
  // An absent team count drops the key, while placement is written even when it is 0.
  PutOmitEmpty(o, "teamCount", a.teamCount);
}

template <class O>
void members(O& o, const ArenaStats& s) {
  Put(o, "placementGames", s.placementGames);
  Put(o, "firstPlaces", s.firstPlaces);
  // Averages and rates go through the plain helper, so with nothing to average the key stays and
  // holds null.
  Put(o, "averagePlace", s.averagePlace);
  Put(o, "firstPlaceRate", s.firstPlaceRate);
  Put(o, "topHalfGames", s.topHalfGames);
  Put(o, "topHalf", s.topHalf);
  Put(o, "topHalfRate", s.topHalfRate);
}

template <class O>
void members(O& o, const Stats& s) {
  // The two optional keys come first, ahead of the counters that are written even at 0. Moving
  // them changes the key order the page relies on.
  PutRecordOmitEmpty(o, "arena", s.arena);
  PutOmitEmpty(o, "remakes", s.remakes);
  Put(o, "games", s.games);
  Put(o, "wins", s.wins);
  Put(o, "losses", s.losses);
  Put(o, "outcomeGames", s.outcomeGames);
  Put(o, "kdaGames", s.kdaGames);
  Put(o, "winRate", s.winRate);
  Put(o, "kda", s.kda);
}

template <class O>
void members(O& o, const Match& m) {
  PutRecordOmitEmpty(o, "performance", m.performance);
  PutRecordOmitEmpty(o, "arena", m.arena);
  Put(o, "gameId", m.gameId);
  // An absent time still produces the key here; the OmitEmpty variant used for retryAt and
  // checkedAt would drop it.
  PutTime(o, "playedAt", m.playedAt);
  Put(o, "queueId", m.queueId);
  Put(o, "championId", m.championId);
  Put(o, "win", m.win);
  Put(o, "kills", m.kills);
  Put(o, "deaths", m.deaths);
  Put(o, "assists", m.assists);
  Put(o, "duration", m.duration);
  Put(o, "gold", m.gold);
  Put(o, "damage", m.damage);
  Put(o, "cs", m.cs);
  // The array has a fixed length of kItemSlots and an item's index is its slot, so entries must
  // not be compacted when one is absent.
  internal::PutSlots(o, "items", m.items);
  Put(o, "spell1", m.spell1);
  Put(o, "spell2", m.spell2);
  Put(o, "mapId", m.mapId);
  Put(o, "position", m.position);
  Put(o, "lane", m.lane);
  Put(o, "earlyEnd", m.earlyEnd);
  // The two rune lists differ when empty: runeIds is written as [], runeShards loses its key.
  json::PutList(o, "runeIds", m.runeIds);
  Put(o, "runePrimary", m.runePrimary);
  Put(o, "runeSecondary", m.runeSecondary);
  PutOmitEmpty(o, "runeShards", m.runeShards);
  Put(o, "championLevel", m.championLevel);
  Put(o, "damageTaken", m.damageTaken);
  Put(o, "visionScore", m.visionScore);
  Put(o, "wardsPlaced", m.wardsPlaced);
  Put(o, "wardsKilled", m.wardsKilled);
  Put(o, "controlWards", m.controlWards);
  Put(o, "tripleKills", m.tripleKills);
  Put(o, "quadraKills", m.quadraKills);
  Put(o, "pentaKills", m.pentaKills);
  Put(o, "participation", m.participation);
  // A match without a roster has no roster key at all, which is the case for the summary inside a
  // scoreboard player.
  PutRecordsOmitEmpty(o, "roster", m.roster);
}

template <class O>
void members(O& o, const HistoryServiceState& s) {
  Put(o, "code", s.code);
  PutTimeOmitEmpty(o, "retryAt", s.retryAt);
}

template <class O>
void members(O& o, const HistoryMeta& m) {
  PutRecordOmitEmpty(o, "service", m.service);
  PutTimeOmitEmpty(o, "checkedAt", m.checkedAt);
  Put(o, "returned", m.returned);
  Put(o, "parsed", m.parsed);
  Put(o, "excluded", m.excluded);
  // The map is ordered by key, so the same reasons come out in the same order whatever order they
  // were counted in.
  PutOmitEmpty(o, "reasons", m.reasons);
  // Unlike checkedAt above, a missing fetch time stays visible as null.
  PutTime(o, "fetchedAt", m.fetchedAt);
  Put(o, "scope", m.scope);
}

template <class O>
void members(O& o, const HistoryResult& r) {
  PutRecords(o, "matches", r.matches);
  PutRecord(o, "meta", r.meta);
}

template <class O>
void members(O& o, const HistoryPage& p) {
  PutOmitEmpty(o, "responseId", p.responseId);
  // For a mixed page the queue is 0 and the key disappears; in a page request the queue is written
  // even when it is 0.
  PutOmitEmpty(o, "queueId", p.queueId);
  PutOmitEmpty(o, "requests", p.requests);
  PutRecords(o, "matches", p.matches);
  PutRecord(o, "meta", p.meta);
  // Paging positions are written even at 0, so a first page still shows its offset.
  Put(o, "offset", p.offset);
  Put(o, "nextOffset", p.nextOffset);
  Put(o, "hasMore", p.hasMore);
  PutOmitEmpty(o, "limitReason", p.limitReason);
}

template <class O>
void members(O& o, const HistoryPageRequest& r) {
  PutOmitEmpty(o, "mixedOnly", r.mixedOnly);
  Put(o, "queueId", r.queueId);
  Put(o, "offset", r.offset);
  Put(o, "mixedOffset", r.mixedOffset);
  Put(o, "remainingPages", r.remainingPages);
}

template <class O>
void members(O& o, const HistoryQueueVerification& v) {
  Put(o, "queueId", v.queueId);
  Put(o, "state", v.state);
  Put(o, "mixed", v.mixed);
  Put(o, "filtered", v.filtered);
  Put(o, "compared", v.compared);
}

template <class O>
void members(O& o, const MatchPlayer& p) {
  Put(o, "participantId", p.participantId);
  Put(o, "displayName", p.displayName);
  Put(o, "teamId", p.teamId);
  Put(o, "target", p.target);
  // The summary is a whole nested match with its own participation key, so that figure can appear
  // both there and on the player.
  PutRecord(o, "summary", p.summary);
  Put(o, "damageShare", p.damageShare);
  Put(o, "goldShare", p.goldShare);
  Put(o, "participation", p.participation);
}

template <class O>
void members(O& o, const MatchTeam& t) {
  Put(o, "teamId", t.teamId);
  Put(o, "towers", t.towers);
  Put(o, "dragons", t.dragons);
  Put(o, "barons", t.barons);
  Put(o, "inhibitors", t.inhibitors);
  Put(o, "heralds", t.heralds);
  Put(o, "hordes", t.hordes);
}

template <class O>
void members(O& o, const MatchDetail& d) {
  Put(o, "connectionId", d.connectionId);
  Put(o, "gameId", d.gameId);
  PutRecords(o, "players", d.players);
  Put(o, "partial", d.partial);
  // The fetch time is a plain value in this record, not an optional, so a default one is written
  // as a time and not as null.
  PutTime(o, "fetchedAt", d.fetchedAt);
  Put(o, "mapId", d.mapId);
  PutRecords(o, "teams", d.teams);
}

template <class O>
void members(O& o, const TimelinePosition& p) {
  Put(o, "x", p.x);
  Put(o, "y", p.y);
}

template <class O>
void members(O& o, const TimelinePlayer& p) {
  Put(o, "participantId", p.participantId);
  Put(o, "gold", p.gold);
  Put(o, "cs", p.cs);
  Put(o, "level", p.level);
  // A player without a known position has no key here, whereas missing gold, cs or level is
  // written as null.
  PutRecordOmitEmpty(o, "position", p.position);
}

template <class O>
void members(O& o, const TimelineFrame& f) {
  Put(o, "timestamp", f.timestamp);
  PutRecords(o, "players", f.players);
}

template <class O>
void members(O& o, const TimelineEvent& e) {
  Put(o, "timestamp", e.timestamp);
  Put(o, "type", e.type);
  // Ids that do not apply to the event type are written as 0, so an event shows the same id keys
  // whatever its type; only the position can be missing.
  Put(o, "participantId", e.participantId);
  Put(o, "killerId", e.killerId);
  Put(o, "victimId", e.victimId);
  Put(o, "teamId", e.teamId);
  Put(o, "itemId", e.itemId);
  Put(o, "beforeId", e.beforeId);
  Put(o, "afterId", e.afterId);
  Put(o, "skillSlot", e.skillSlot);
  Put(o, "monster", e.monster);
  Put(o, "building", e.building);
  PutRecordOmitEmpty(o, "position", e.position);
}

template <class O>
void members(O& o, const MatchTimeline& t) {
  Put(o, "connectionId", t.connectionId);
  Put(o, "gameId", t.gameId);
  PutRecords(o, "frames", t.frames);
  PutRecords(o, "events", t.events);
  Put(o, "partial", t.partial);
  PutTime(o, "fetchedAt", t.fetchedAt);
  // Embeds the complete scoreboard when there is one, with its own connectionId, gameId, partial
  // and fetchedAt beside those of the timeline.
  PutRecordOmitEmpty(o, "detail", t.detail);
}

}  // namespace

// One line per record that has a key list above. They stand after the unnamed namespace, in
// mq::core itself, where the header declares ToJson and WriteJson for the same nineteen records; a
// new record needs its key list, its line here and its declarations.
MQ_CORE_JSON_RECORD(MatchPeer)
MQ_CORE_JSON_RECORD(ArenaResult)
MQ_CORE_JSON_RECORD(ArenaStats)
MQ_CORE_JSON_RECORD(Stats)
MQ_CORE_JSON_RECORD(Match)
MQ_CORE_JSON_RECORD(HistoryServiceState)
MQ_CORE_JSON_RECORD(HistoryMeta)
MQ_CORE_JSON_RECORD(HistoryResult)
MQ_CORE_JSON_RECORD(HistoryPage)
MQ_CORE_JSON_RECORD(HistoryPageRequest)
MQ_CORE_JSON_RECORD(HistoryQueueVerification)
MQ_CORE_JSON_RECORD(MatchPlayer)
MQ_CORE_JSON_RECORD(MatchTeam)
MQ_CORE_JSON_RECORD(MatchDetail)
MQ_CORE_JSON_RECORD(TimelinePosition)
MQ_CORE_JSON_RECORD(TimelinePlayer)
MQ_CORE_JSON_RECORD(TimelineFrame)
MQ_CORE_JSON_RECORD(TimelineEvent)
MQ_CORE_JSON_RECORD(MatchTimeline)

Result<HistoryPageRequest> DecodeHistoryPageRequest(const json::Value& v) {
  if (!v.is_object()) return JsonTypeError("json: a history page request is not an object");
  HistoryPageRequest r;
  // The braced list is built before the loop starts, so the five reads run even if an early one
  // fails. The loop then returns the first error in list order: with both queueId and offset of
  // the wrong type, the caller sees the one for queueId. The half-filled record is dropped in that
  // case.
  for (const Status& s : {json::Read(v, "mixedOnly", r.mixedOnly), json::Read(v, "queueId", r.queueId),
                          json::Read(v, "offset", r.offset),
                          json::Read(v, "mixedOffset", r.mixedOffset),
                          json::Read(v, "remainingPages", r.remainingPages)}) {
    if (!s.ok()) return s.error();
  }
  return r;
}

}  // namespace mq::core
