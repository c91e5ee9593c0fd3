/*
 * Lists the JSON members of the score records once per type, in templates over the output object
 * O, so each output they are instantiated with gets the same keys in the same order. A field added
 * to a struct needs its own line here to reach the JSON.
 */
#include "core/analysis_records.h"

#include "core/internal_json.h"

namespace mq::core {

namespace {

template <class O>
void members(O& o, const PerformanceMetric& m) {
  json::Put(o, "key", m.key);
  json::Put(o, "score", m.score);
  json::Put(o, "games", m.games);
}

template <class O>
void members(O& o, const MatchPerformance& p) {
  json::Put(o, "version", p.version);
  json::Put(o, "score", p.score);
  json::Put(o, "basis", p.basis);
  internal::PutRecords(o, "metrics", p.metrics);
}

template <class O>
void members(O& o, const PlayerAnalysis& a) {
  json::Put(o, "version", a.version);
  json::Put(o, "state", a.state);
  // Grade goes through the omitting call because it is empty while the state is "insufficient".
  json::PutOmitEmpty(o, "grade", a.grade);
  json::Put(o, "score", a.score);
  json::Put(o, "games", a.games);
  json::Put(o, "scoredGames", a.scoredGames);
  json::Put(o, "comparedGames", a.comparedGames);
  json::Put(o, "basis", a.basis);
  json::Put(o, "provisional", a.provisional);
  json::Put(o, "confidence", a.confidence);
  internal::PutRecords(o, "metrics", a.metrics);
}

}  // namespace

MQ_CORE_JSON_RECORD(PerformanceMetric)
MQ_CORE_JSON_RECORD(MatchPerformance)
MQ_CORE_JSON_RECORD(PlayerAnalysis)

}  // namespace mq::core
