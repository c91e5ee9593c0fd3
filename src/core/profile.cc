#include "core/profile.h"

#include "core/internal_json.h"
#include "core/time_format.h"

namespace mq::core {

using json::Put;
using json::PutOmitEmpty;

json::Out ToJson(const FieldFreshness& f) {
  json::Out o = json::Out::object();
  Put(o, "state", f.state);
  PutTime(o, "fetchedAt", f.fetchedAt);
  return o;
}

json::Out ToJson(const Rank& r) {
  json::Out o = json::Out::object();
  Put(o, "queue", r.queue);
  Put(o, "tier", r.tier);
  Put(o, "division", r.division);
  Put(o, "lp", r.lp);
  Put(o, "wins", r.wins);
  Put(o, "losses", r.losses);
  PutOmitEmpty(o, "source", r.source);
  PutOmitEmpty(o, "seasonId", r.seasonId);
  PutOmitEmpty(o, "highestTier", r.highestTier);
  PutOmitEmpty(o, "highestDivision", r.highestDivision);
  PutOmitEmpty(o, "previousHighestTier", r.previousHighestTier);
  PutOmitEmpty(o, "previousHighestDivision", r.previousHighestDivision);
  PutOmitEmpty(o, "previousTier", r.previousTier);
  PutOmitEmpty(o, "previousDivision", r.previousDivision);
  return o;
}

json::Out ToJson(const ChampionMastery& m) {
  json::Out o = json::Out::object();
  Put(o, "championId", m.championId);
  Put(o, "level", m.level);
  Put(o, "points", m.points);
  return o;
}

json::Out ToJson(const Profile& p) {
  json::Out o = json::Out::object();
  PutTime(o, "updatedAt", p.updatedAt);
  json::Out fields = json::Out::object();
  for (const auto& [name, freshness] : p.fields) fields[name] = ToJson(freshness);
  o["fields"] = std::move(fields);
  Put(o, "privacyState", p.privacyState);
  Put(o, "profileIconId", p.profileIconId);
  Put(o, "profileIconData", p.profileIconData);
  Put(o, "level", p.level);
  Put(o, "rankState", p.rankState);
  PutOmitEmpty(o, "rankMessage", p.rankMessage);
  internal::PutRecords(o, "ranks", p.ranks);
  json::PutNullableList(o, "masteries", p.masteries, internal::kToJson);
  PutTimeOmitEmpty(o, "masteryFetchedAt", p.masteryFetchedAt);
  return o;
}

}  // namespace mq::core
