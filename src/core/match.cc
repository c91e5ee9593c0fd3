#include "core/match.h"

#include "core/internal_json.h"
#include "core/time_format.h"

namespace mq::core {

using internal::PutRecordOmitEmpty;
using internal::PutRecords;
using internal::PutRecordsOmitEmpty;
using json::Put;
using json::PutOmitEmpty;

json::Out ToJson(const MatchPeer& p) {
  json::Out o = json::Out::object();
  Put(o, "participantId", p.participantId);
  Put(o, "teamId", p.teamId);
  Put(o, "championId", p.championId);
  Put(o, "displayName", p.displayName);
  Put(o, "target", p.target);
  return o;
}

json::Out ToJson(const ArenaResult& a) {
  json::Out o = json::Out::object();
  Put(o, "placement", a.placement);
  PutOmitEmpty(o, "teamCount", a.teamCount);
  return o;
}

json::Out ToJson(const ArenaStats& s) {
  json::Out o = json::Out::object();
  Put(o, "placementGames", s.placementGames);
  Put(o, "firstPlaces", s.firstPlaces);
  Put(o, "averagePlace", s.averagePlace);
  Put(o, "firstPlaceRate", s.firstPlaceRate);
  Put(o, "topHalfGames", s.topHalfGames);
  Put(o, "topHalf", s.topHalf);
  Put(o, "topHalfRate", s.topHalfRate);
  return o;
}

json::Out ToJson(const Stats& s) {
  json::Out o = json::Out::object();
  PutRecordOmitEmpty(o, "arena", s.arena);
  PutOmitEmpty(o, "remakes", s.remakes);
  Put(o, "games", s.games);
  Put(o, "wins", s.wins);
  Put(o, "losses", s.losses);
  Put(o, "outcomeGames", s.outcomeGames);
  Put(o, "kdaGames", s.kdaGames);
  Put(o, "winRate", s.winRate);
  Put(o, "kda", s.kda);
  return o;
}

json::Out ToJson(const Match& m) {
  json::Out o = json::Out::object();
  PutRecordOmitEmpty(o, "performance", m.performance);
  PutRecordOmitEmpty(o, "arena", m.arena);
  Put(o, "gameId", m.gameId);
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
  json::Out items = json::Out::array();
  for (const auto& item : m.items) items.push_back(item ? json::Out(*item) : json::Out(nullptr));
  o["items"] = std::move(items);
  Put(o, "spell1", m.spell1);
  Put(o, "spell2", m.spell2);
  Put(o, "mapId", m.mapId);
  Put(o, "position", m.position);
  Put(o, "lane", m.lane);
  Put(o, "earlyEnd", m.earlyEnd);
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
  PutRecordsOmitEmpty(o, "roster", m.roster);
  return o;
}

json::Out ToJson(const HistoryServiceState& s) {
  json::Out o = json::Out::object();
  Put(o, "code", s.code);
  PutTimeOmitEmpty(o, "retryAt", s.retryAt);
  return o;
}

json::Out ToJson(const HistoryMeta& m) {
  json::Out o = json::Out::object();
  PutRecordOmitEmpty(o, "service", m.service);
  PutTimeOmitEmpty(o, "checkedAt", m.checkedAt);
  Put(o, "returned", m.returned);
  Put(o, "parsed", m.parsed);
  Put(o, "excluded", m.excluded);
  PutOmitEmpty(o, "reasons", m.reasons);
  PutTime(o, "fetchedAt", m.fetchedAt);
  Put(o, "scope", m.scope);
  return o;
}

json::Out ToJson(const HistoryResult& r) {
  json::Out o = json::Out::object();
  PutRecords(o, "matches", r.matches);
  o["meta"] = ToJson(r.meta);
  return o;
}

json::Out ToJson(const HistoryPage& p) {
  json::Out o = json::Out::object();
  PutOmitEmpty(o, "responseId", p.responseId);
  PutOmitEmpty(o, "queueId", p.queueId);
  PutOmitEmpty(o, "requests", p.requests);
  PutRecords(o, "matches", p.matches);
  o["meta"] = ToJson(p.meta);
  Put(o, "offset", p.offset);
  Put(o, "nextOffset", p.nextOffset);
  Put(o, "hasMore", p.hasMore);
  PutOmitEmpty(o, "limitReason", p.limitReason);
  return o;
}

json::Out ToJson(const HistoryPageRequest& r) {
  json::Out o = json::Out::object();
  PutOmitEmpty(o, "mixedOnly", r.mixedOnly);
  Put(o, "queueId", r.queueId);
  Put(o, "offset", r.offset);
  Put(o, "mixedOffset", r.mixedOffset);
  Put(o, "remainingPages", r.remainingPages);
  return o;
}

json::Out ToJson(const HistoryQueueVerification& v) {
  json::Out o = json::Out::object();
  Put(o, "queueId", v.queueId);
  Put(o, "state", v.state);
  Put(o, "mixed", v.mixed);
  Put(o, "filtered", v.filtered);
  Put(o, "compared", v.compared);
  return o;
}

json::Out ToJson(const MatchPlayer& p) {
  json::Out o = json::Out::object();
  Put(o, "participantId", p.participantId);
  Put(o, "displayName", p.displayName);
  Put(o, "teamId", p.teamId);
  Put(o, "target", p.target);
  o["summary"] = ToJson(p.summary);
  Put(o, "damageShare", p.damageShare);
  Put(o, "goldShare", p.goldShare);
  Put(o, "participation", p.participation);
  return o;
}

json::Out ToJson(const MatchTeam& t) {
  json::Out o = json::Out::object();
  Put(o, "teamId", t.teamId);
  Put(o, "towers", t.towers);
  Put(o, "dragons", t.dragons);
  Put(o, "barons", t.barons);
  Put(o, "inhibitors", t.inhibitors);
  Put(o, "heralds", t.heralds);
  Put(o, "hordes", t.hordes);
  return o;
}

json::Out ToJson(const MatchDetail& d) {
  json::Out o = json::Out::object();
  Put(o, "connectionId", d.connectionId);
  Put(o, "gameId", d.gameId);
  PutRecords(o, "players", d.players);
  Put(o, "partial", d.partial);
  PutTime(o, "fetchedAt", d.fetchedAt);
  Put(o, "mapId", d.mapId);
  PutRecords(o, "teams", d.teams);
  return o;
}

json::Out ToJson(const TimelinePosition& p) {
  json::Out o = json::Out::object();
  Put(o, "x", p.x);
  Put(o, "y", p.y);
  return o;
}

json::Out ToJson(const TimelinePlayer& p) {
  json::Out o = json::Out::object();
  Put(o, "participantId", p.participantId);
  Put(o, "gold", p.gold);
  Put(o, "cs", p.cs);
  Put(o, "level", p.level);
  PutRecordOmitEmpty(o, "position", p.position);
  return o;
}

json::Out ToJson(const TimelineFrame& f) {
  json::Out o = json::Out::object();
  Put(o, "timestamp", f.timestamp);
  PutRecords(o, "players", f.players);
  return o;
}

json::Out ToJson(const TimelineEvent& e) {
  json::Out o = json::Out::object();
  Put(o, "timestamp", e.timestamp);
  Put(o, "type", e.type);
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
  return o;
}

json::Out ToJson(const MatchTimeline& t) {
  json::Out o = json::Out::object();
  Put(o, "connectionId", t.connectionId);
  Put(o, "gameId", t.gameId);
  PutRecords(o, "frames", t.frames);
  PutRecords(o, "events", t.events);
  Put(o, "partial", t.partial);
  PutTime(o, "fetchedAt", t.fetchedAt);
  PutRecordOmitEmpty(o, "detail", t.detail);
  return o;
}

}  // namespace mq::core
