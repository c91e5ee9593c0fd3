/*
 * Writes the profile records as JSON. Each members overload lists one record's keys in output
 * order, and as a template over the output object, one list can serve both declared forms, the
 * ToJson tree and the WriteJson stream. Put keeps a key whatever its value, so an absent optional
 * shows as null, while PutOmitEmpty drops the key.
 */
#include "core/profile.h"

#include "core/internal_json.h"
#include "core/time_format.h"

namespace mq::core {

using json::Put;
using json::PutOmitEmpty;

namespace {

template <class O>
void members(O& o, const FieldFreshness& f) {
  Put(o, "state", f.state);
  PutTime(o, "fetchedAt", f.fetchedAt);
}

template <class O>
void members(O& o, const Rank& r) {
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
}

template <class O>
void members(O& o, const ChampionMastery& m) {
  Put(o, "championId", m.championId);
  Put(o, "level", m.level);
  Put(o, "points", m.points);
}

template <class O>
void members(O& o, const Profile& p) {
  PutTime(o, "updatedAt", p.updatedAt);
  internal::PutRecordMap(o, "fields", p.fields);
  Put(o, "privacyState", p.privacyState);
  Put(o, "profileIconId", p.profileIconId);
  Put(o, "profileIconData", p.profileIconData);
  Put(o, "level", p.level);
  Put(o, "rankState", p.rankState);
  PutOmitEmpty(o, "rankMessage", p.rankMessage);
  internal::PutRecords(o, "ranks", p.ranks);
  // The page tells null (masteries not read) from [] (read, none found), so this key stays even
  // when the optional is absent; the time below it vanishes instead.
  internal::PutNullableRecords(o, "masteries", p.masteries);
  PutTimeOmitEmpty(o, "masteryFetchedAt", p.masteryFetchedAt);
}

}  // namespace

MQ_CORE_JSON_RECORD(FieldFreshness)
MQ_CORE_JSON_RECORD(Rank)
MQ_CORE_JSON_RECORD(ChampionMastery)
MQ_CORE_JSON_RECORD(Profile)

}  // namespace mq::core
