#include "core/analysis_records.h"

namespace mq::core {

json::Out ToJson(const PerformanceMetric& m) {
  json::Out o = json::Out::object();
  json::Put(o, "key", m.key);
  json::Put(o, "score", m.score);
  json::Put(o, "games", m.games);
  return o;
}

namespace {
json::Out metricJson(const PerformanceMetric& m) { return ToJson(m); }
}  // namespace

json::Out ToJson(const MatchPerformance& p) {
  json::Out o = json::Out::object();
  json::Put(o, "version", p.version);
  json::Put(o, "score", p.score);
  json::Put(o, "basis", p.basis);
  json::PutList(o, "metrics", p.metrics, metricJson);
  return o;
}

json::Out ToJson(const PlayerAnalysis& a) {
  json::Out o = json::Out::object();
  json::Put(o, "version", a.version);
  json::Put(o, "state", a.state);
  json::PutOmitEmpty(o, "grade", a.grade);
  json::Put(o, "score", a.score);
  json::Put(o, "games", a.games);
  json::Put(o, "scoredGames", a.scoredGames);
  json::Put(o, "comparedGames", a.comparedGames);
  json::Put(o, "basis", a.basis);
  json::Put(o, "provisional", a.provisional);
  json::Put(o, "confidence", a.confidence);
  json::PutList(o, "metrics", a.metrics, metricJson);
  return o;
}

}  // namespace mq::core
