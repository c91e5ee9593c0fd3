#include "core/scout_report.h"

#include "core/internal_json.h"
#include "core/time_format.h"

namespace mq::core {

using internal::PutRecordOmitEmpty;
using internal::PutRecords;
using json::Put;
using json::PutOmitEmpty;

json::Out ToJson(const ScoutSeason& s) {
  json::Out o = json::Out::object();
  Put(o, "name", s.name);
  PutTime(o, "start", s.start);
  PutTime(o, "end", s.end);
  return o;
}

json::Out ToJson(const ScoutCoverage& c) {
  json::Out o = json::Out::object();
  PutTime(o, "fetchedAt", c.fetchedAt);
  Put(o, "complete", c.complete);
  Put(o, "complete12", c.complete12);
  Put(o, "complete30", c.complete30);
  return o;
}

json::Out ToJson(const ScoutPosition& p) {
  json::Out o = json::Out::object();
  Put(o, "position", p.position);
  Put(o, "games", p.games);
  return o;
}

json::Out ToJson(const ScoutHeroQueue& q) {
  json::Out o = json::Out::object();
  Put(o, "queueId", q.queueId);
  o["stats"] = ToJson(q.stats);
  json::PutList(o, "average", q.average);
  return o;
}

json::Out ToJson(const ScoutChampion& c) {
  json::Out o = json::Out::object();
  Put(o, "championId", c.championId);
  Put(o, "games", c.games);
  PutRecordOmitEmpty(o, "mastery", c.mastery);
  PutRecords(o, "queues", c.queues);
  return o;
}

json::Out ToJson(const ScoutQueue& q) {
  json::Out o = json::Out::object();
  PutRecordOmitEmpty(o, "analysis", q.analysis);
  PutRecordOmitEmpty(o, "coverage", q.coverage);
  Put(o, "queueId", q.queueId);
  o["season"] = ToJson(q.season);
  o["twelve"] = ToJson(q.twelve);
  o["month"] = ToJson(q.month);
  PutRecords(o, "positions", q.positions);
  return o;
}

json::Out ToJson(const ScoutReport& r) {
  json::Out o = json::Out::object();
  PutOmitEmpty(o, "responseId", r.responseId);
  PutOmitEmpty(o, "modelVersion", r.modelVersion);
  Put(o, "state", r.state);
  PutOmitEmpty(o, "retained", r.retained);
  PutTime(o, "fetchedAt", r.fetchedAt);
  PutRecordOmitEmpty(o, "season", r.season);
  Put(o, "complete", r.complete);
  Put(o, "complete12", r.complete12);
  Put(o, "complete30", r.complete30);
  Put(o, "read", r.read);
  PutOmitEmpty(o, "message", r.message);
  PutOmitEmpty(o, "reason", r.reason);
  PutTimeOmitEmpty(o, "retryAt", r.retryAt);
  PutOmitEmpty(o, "pagesRead", r.pagesRead);
  PutTimeOmitEmpty(o, "coverageEndsAt", r.coverageEndsAt);
  PutRecords(o, "champions", r.champions);
  PutRecords(o, "queues", r.queues);
  return o;
}

json::Out ToJson(const TeamRating& r) {
  json::Out o = json::Out::object();
  Put(o, "queueId", r.queueId);
  Put(o, "place", r.place);
  Put(o, "rated", r.rated);
  Put(o, "label", r.label);
  Put(o, "reason", r.reason);
  return o;
}

}  // namespace mq::core
