// A player's scouting report (per champion and per queue over the season, the last 12 hours
// and the last 30 days, with masteries, positions and the graded analysis of each queue) and
// a player's place within its own team (TeamRating). Built elsewhere in this component; here
// are the records and their JSON form.
//
// Thread-safety: plain values; copies are independent. Reports are shared between the
// engine and published snapshots as std::shared_ptr<const ScoutReport> and never changed in
// place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_write.h"
#include "core/analysis_records.h"
#include "core/match.h"
#include "core/profile.h"

namespace mq::core {

inline constexpr int kScoutStatsVersion = 3;

// A season: a match belongs to it when played not before start and before end.
struct ScoutSeason {
  std::string name;
  WallTime start{};
  WallTime end{};

  bool operator==(const ScoutSeason&) const = default;
};

struct ScoutCoverage {
  WallTime fetchedAt{};  // the cut-off
  bool complete = false;
  bool complete12 = false;
  bool complete30 = false;

  bool operator==(const ScoutCoverage&) const = default;
};

struct ScoutPosition {
  std::string position;  // "TOP", "JUNGLE", "MIDDLE", "BOTTOM", "UTILITY"
  int games = 0;

  bool operator==(const ScoutPosition&) const = default;
};

struct ScoutHeroQueue {
  int queueId = 0;
  Stats stats;
  std::vector<double> average;  // kills, deaths, assists per game; [] when none

  bool operator==(const ScoutHeroQueue&) const = default;
};

struct ScoutChampion {
  int championId = 0;
  std::optional<int> games;                // null: none, and the season is not covered
  std::optional<ChampionMastery> mastery;  // left out when absent
  std::vector<ScoutHeroQueue> queues;      // catalog order

  bool operator==(const ScoutChampion&) const = default;
};

struct ScoutQueue {
  std::optional<PlayerAnalysis> analysis;  // left out when absent
  std::optional<ScoutCoverage> coverage;   // left out when absent
  int queueId = 0;
  Stats season;
  Stats twelve;
  Stats month;
  std::vector<ScoutPosition> positions;

  bool operator==(const ScoutQueue&) const = default;
};

struct ScoutReport {
  uint64_t responseId = 0;  // left out when 0
  int modelVersion = 0;     // left out when 0
  std::string state;        // "ready", "loading", "partial"
  bool retained = false;    // left out when false
  WallTime fetchedAt{};     // the cut-off
  std::optional<ScoutSeason> season;  // left out when absent
  bool complete = false;
  bool complete12 = false;
  bool complete30 = false;
  int read = 0;
  std::string message;              // left out when empty
  std::string reason;               // left out when empty
  std::optional<WallTime> retryAt;  // left out when absent
  int pagesRead = 0;                // left out when 0
  std::optional<WallTime> coverageEndsAt;  // left out when absent
  std::vector<ScoutChampion> champions;    // ascending champion id
  std::vector<ScoutQueue> queues;          // catalog order

  bool operator==(const ScoutReport&) const = default;
};

// A player's place within its own team.
struct TeamRating {
  int queueId = 0;
  int place = 0;  // 1..5; ties share a place
  int rated = 0;
  std::string label;
  std::string reason;

  bool operator==(const TeamRating&) const = default;
};

json::Out ToJson(const ScoutSeason& s);
json::Out ToJson(const ScoutCoverage& c);
json::Out ToJson(const ScoutPosition& p);
json::Out ToJson(const ScoutHeroQueue& q);
json::Out ToJson(const ScoutChampion& c);
json::Out ToJson(const ScoutQueue& q);
json::Out ToJson(const ScoutReport& r);
json::Out ToJson(const TeamRating& r);

void WriteJson(json::Writer& w, const ScoutSeason& v);
void WriteJson(json::Writer& w, const ScoutCoverage& v);
void WriteJson(json::Writer& w, const ScoutPosition& v);
void WriteJson(json::Writer& w, const ScoutHeroQueue& v);
void WriteJson(json::Writer& w, const ScoutChampion& v);
void WriteJson(json::Writer& w, const ScoutQueue& v);
void WriteJson(json::Writer& w, const ScoutReport& v);
void WriteJson(json::Writer& w, const TeamRating& v);

}  // namespace mq::core
