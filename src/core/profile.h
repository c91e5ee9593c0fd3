// A player's profile as the page shows it: level, icon, privacy, ranks and champion
// masteries, with the freshness of each part.
//
// Thread-safety: plain values; copies are independent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_write.h"

namespace mq::core {

struct FieldFreshness {
  std::string state;  // "ready", "retained", "unavailable", "failed"
  std::optional<WallTime> fetchedAt;

  bool operator==(const FieldFreshness&) const = default;
};

// One ranked queue entry.
struct Rank {
  std::string queue;  // "RANKED_SOLO_5x5", "RANKED_FLEX_SR"
  std::string tier;
  std::string division;
  std::optional<int> lp;
  std::optional<int> wins;
  std::optional<int> losses;
  std::string source;             // "sgp" or "lcu"; left out when empty
  std::optional<int> seasonId;    // left out when absent
  std::string highestTier;        // this and the following: left out when empty
  std::string highestDivision;
  std::string previousHighestTier;
  std::string previousHighestDivision;
  std::string previousTier;
  std::string previousDivision;

  bool operator==(const Rank&) const = default;
};

struct ChampionMastery {
  int championId = 0;
  int level = 0;
  int64_t points = 0;

  bool operator==(const ChampionMastery&) const = default;
};

struct Profile {
  std::optional<WallTime> updatedAt;
  // Keyed "level", "icon", "avatar", "privacy", "rank", "rank/<queue>", "mastery".
  std::map<std::string, FieldFreshness> fields;
  std::string privacyState;  // "public", "private" or "unknown"
  std::optional<int> profileIconId;
  std::string profileIconData;  // an image source the page shows as it is
  std::optional<int> level;
  std::string rankState;    // "not-requested", "ready", "unavailable", "failed"
  std::string rankMessage;  // left out when empty
  std::vector<Rank> ranks;
  // Absent: not read (null); empty: the player has none ([]).
  std::optional<std::vector<ChampionMastery>> masteries;
  std::optional<WallTime> masteryFetchedAt;  // left out when absent

  bool operator==(const Profile&) const = default;
};

json::Out ToJson(const FieldFreshness& f);
json::Out ToJson(const Rank& r);
json::Out ToJson(const ChampionMastery& m);
json::Out ToJson(const Profile& p);

void WriteJson(json::Writer& w, const FieldFreshness& v);
void WriteJson(json::Writer& w, const Rank& v);
void WriteJson(json::Writer& w, const ChampionMastery& v);
void WriteJson(json::Writer& w, const Profile& v);

}  // namespace mq::core
