/*
 * Writes scouting reports and team ratings as JSON. Each members() overload lists one record's
 * fields in output order, and nested records are written through their own lists. The lists are
 * templates over the output object, so one list can serve more than one kind of output. The choice
 * of Put or an OmitEmpty form decides whether an empty value appears or its key is left out, which
 * readers of the JSON depend on.
 */
#include "core/scout_report.h"

#include "core/internal_json.h"
#include "core/time_format.h"

namespace mq::core {

using internal::PutRecord;
using internal::PutRecordOmitEmpty;
using internal::PutRecords;
using json::Put;
using json::PutOmitEmpty;

namespace {

template <class O>
void members(O& o, const ScoutSeason& s) {
  Put(o, "name", s.name);
  PutTime(o, "start", s.start);
  PutTime(o, "end", s.end);
}

template <class O>
void members(O& o, const ScoutCoverage& c) {
  PutTime(o, "fetchedAt", c.fetchedAt);
  Put(o, "complete", c.complete);
  Put(o, "complete12", c.complete12);
  Put(o, "complete30", c.complete30);
}

template <class O>
void members(O& o, const ScoutPosition& p) {
  Put(o, "position", p.position);
  Put(o, "games", p.games);
}

template <class O>
void members(O& o, const ScoutHeroQueue& q) {
  Put(o, "queueId", q.queueId);
  PutRecord(o, "stats", q.stats);
  json::PutList(o, "average", q.average);
}

template <class O>
void members(O& o, const ScoutChampion& c) {
  Put(o, "championId", c.championId);
  // An absent count is written as null and keeps its key, so a reader can tell it from zero games.
  // An absent mastery below loses its key instead.
  Put(o, "games", c.games);
  PutRecordOmitEmpty(o, "mastery", c.mastery);
  PutRecords(o, "queues", c.queues);
}

template <class O>
void members(O& o, const ScoutQueue& q) {
  PutRecordOmitEmpty(o, "analysis", q.analysis);
  PutRecordOmitEmpty(o, "coverage", q.coverage);
  Put(o, "queueId", q.queueId);
  PutRecord(o, "season", q.season);
  PutRecord(o, "twelve", q.twelve);
  PutRecord(o, "month", q.month);
  PutRecords(o, "positions", q.positions);
}

template <class O>
void members(O& o, const ScoutReport& r) {
  // Zero and absent look the same for the fields left out when empty, so a reader must take a
  // missing key as 0, false or empty text.
  PutOmitEmpty(o, "responseId", r.responseId);
  PutOmitEmpty(o, "modelVersion", r.modelVersion);
  Put(o, "state", r.state);
  PutOmitEmpty(o, "retained", r.retained);
  PutTime(o, "fetchedAt", r.fetchedAt);
  PutRecordOmitEmpty(o, "season", r.season);
  // Written even when false, unlike retained above.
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
}

template <class O>
void members(O& o, const TeamRating& r) {
  // Nothing is left out here: a place of 0 or an empty label still appears.
  Put(o, "queueId", r.queueId);
  Put(o, "place", r.place);
  Put(o, "rated", r.rated);
  Put(o, "label", r.label);
  Put(o, "reason", r.reason);
}

}  // namespace

// These stand outside the unnamed namespace because the header declares the JSON functions in
// mq::core for other files to link to.
MQ_CORE_JSON_RECORD(ScoutSeason)
MQ_CORE_JSON_RECORD(ScoutCoverage)
MQ_CORE_JSON_RECORD(ScoutPosition)
MQ_CORE_JSON_RECORD(ScoutHeroQueue)
MQ_CORE_JSON_RECORD(ScoutChampion)
MQ_CORE_JSON_RECORD(ScoutQueue)
MQ_CORE_JSON_RECORD(ScoutReport)
MQ_CORE_JSON_RECORD(TeamRating)

}  // namespace mq::core
