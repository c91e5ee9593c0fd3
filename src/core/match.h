// A player's games as the data sources deliver them and the page shows them: one game of a
// player (Match) with its roster and statistics, history reads and pages with their
// provenance, the full scoreboard of one game (MatchDetail) and its course (MatchTimeline).
//
// JSON keys and their order are the page's contract. A number the source did not give is an
// empty optional and is written as null, never 0; fields marked "left out" are omitted when
// empty, 0, false or absent; lists that are never absent are written as [].
//
// Thread-safety: plain values; copies are independent.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "core/analysis_records.h"

namespace mq::core {

// One player in a match's roster.
struct MatchPeer {
  int participantId = 0;
  int teamId = 0;
  int championId = 0;
  std::string displayName;
  bool target = false;  // the history's own player

  bool operator==(const MatchPeer&) const = default;
};

// The placement of one Arena match.
struct ArenaResult {
  int placement = 0;  // 1 = first
  std::optional<int> teamCount;  // left out when absent

  bool operator==(const ArenaResult&) const = default;
};

// Placements over a match list.
struct ArenaStats {
  int placementGames = 0;
  int firstPlaces = 0;
  std::optional<double> averagePlace;
  std::optional<double> firstPlaceRate;  // percent
  int topHalfGames = 0;
  int topHalf = 0;
  std::optional<double> topHalfRate;  // percent

  bool operator==(const ArenaStats&) const = default;
};

// Statistics over a list of matches.
struct Stats {
  std::optional<ArenaStats> arena;  // left out when absent
  int remakes = 0;                  // left out when 0
  int games = 0;
  int wins = 0;
  int losses = 0;
  int outcomeGames = 0;
  int kdaGames = 0;
  std::optional<double> winRate;  // percent
  std::optional<double> kda;

  bool operator==(const Stats&) const = default;
};

inline constexpr size_t kItemSlots = 7;

// One game of a player.
struct Match {
  std::optional<MatchPerformance> performance;  // left out when absent
  std::optional<ArenaResult> arena;             // left out when absent
  int64_t gameId = 0;
  std::optional<WallTime> playedAt;
  int queueId = 0;
  int championId = 0;
  std::optional<bool> win;
  std::optional<int> kills;
  std::optional<int> deaths;
  std::optional<int> assists;
  std::optional<int> duration;  // seconds
  std::optional<int> gold;
  std::optional<int> damage;  // to champions
  std::optional<int> cs;
  std::array<std::optional<int>, kItemSlots> items;  // slots 0..6, 0 for an empty slot
  std::optional<int> spell1;
  std::optional<int> spell2;
  std::optional<int> mapId;
  std::string position;  // "TOP", "JUNGLE", "MIDDLE", "BOTTOM", "UTILITY" or ""
  std::string lane;
  std::optional<bool> earlyEnd;
  std::vector<int> runeIds;  // slot order; [] when none
  std::optional<int> runePrimary;
  std::optional<int> runeSecondary;
  std::vector<int> runeShards;  // three, 0 where none; left out when empty
  std::optional<int> championLevel;
  std::optional<int> damageTaken;
  std::optional<int> visionScore;
  std::optional<int> wardsPlaced;
  std::optional<int> wardsKilled;
  std::optional<int> controlWards;
  std::optional<int> tripleKills;
  std::optional<int> quadraKills;
  std::optional<int> pentaKills;
  std::optional<double> participation;  // percent
  std::vector<MatchPeer> roster;        // every player, the player included; left out when empty

  bool operator==(const Match&) const = default;
};

// Why the regional service did not serve a history.
struct HistoryServiceState {
  std::string code;                // a catalog code
  std::optional<WallTime> retryAt;  // left out when absent

  bool operator==(const HistoryServiceState&) const = default;
};

// Provenance of a history.
struct HistoryMeta {
  std::optional<HistoryServiceState> service;  // left out when absent
  std::optional<WallTime> checkedAt;           // left out when absent
  int returned = 0;
  int parsed = 0;
  int excluded = 0;
  std::map<std::string, int> reasons;  // left out when empty
  std::optional<WallTime> fetchedAt;   // null when absent
  std::string scope;

  bool operator==(const HistoryMeta&) const = default;
};

// A parsed history.
struct HistoryResult {
  std::vector<Match> matches;
  HistoryMeta meta;

  bool operator==(const HistoryResult&) const = default;
};

inline constexpr size_t kHistoryPageSize = 20;

// One page of a player's browsed history.
struct HistoryPage {
  uint64_t responseId = 0;  // left out when 0
  int queueId = 0;          // left out when 0 (mixed history)
  int requests = 0;         // left out when 0
  std::vector<Match> matches;
  HistoryMeta meta;
  int offset = 0;
  int nextOffset = 0;
  bool hasMore = false;
  std::string limitReason;  // left out when empty

  bool operator==(const HistoryPage&) const = default;
};

// The page's request for a queue-filtered page.
struct HistoryPageRequest {
  bool mixedOnly = false;  // left out when false
  int queueId = 0;
  int offset = 0;
  int mixedOffset = 0;
  int remainingPages = 0;

  bool operator==(const HistoryPageRequest&) const = default;
};

// A queue-filtered history checked against the unfiltered one.
struct HistoryQueueVerification {
  int queueId = 0;
  std::string state;  // "verified", "insufficient", "mismatch", "changed"
  int mixed = 0;
  int filtered = 0;
  int compared = 0;

  bool operator==(const HistoryQueueVerification&) const = default;
};

struct MatchPlayer {
  int participantId = 0;
  std::string displayName;
  int teamId = 0;
  bool target = false;
  Match summary;  // this player's game, without roster
  std::optional<double> damageShare;    // percent of the team's total
  std::optional<double> goldShare;      // percent of the team's total
  std::optional<double> participation;  // percent

  bool operator==(const MatchPlayer&) const = default;
};

struct MatchTeam {
  int teamId = 0;
  std::optional<int> towers;
  std::optional<int> dragons;
  std::optional<int> barons;
  std::optional<int> inhibitors;
  std::optional<int> heralds;
  std::optional<int> hordes;

  bool operator==(const MatchTeam&) const = default;
};

// The scoreboard of one game.
struct MatchDetail {
  uint64_t connectionId = 0;
  int64_t gameId = 0;
  std::vector<MatchPlayer> players;  // document order
  bool partial = false;
  WallTime fetchedAt{};
  std::optional<int> mapId;
  std::vector<MatchTeam> teams;  // 100 and 200, document order

  bool operator==(const MatchDetail&) const = default;
};

struct TimelinePosition {
  int x = 0;
  int y = 0;

  bool operator==(const TimelinePosition&) const = default;
};

struct TimelinePlayer {
  int participantId = 0;
  std::optional<int> gold;
  std::optional<int> cs;
  std::optional<int> level;
  std::optional<TimelinePosition> position;  // left out when absent

  bool operator==(const TimelinePlayer&) const = default;
};

struct TimelineFrame {
  int64_t timestamp = 0;  // ms from the game's start
  std::vector<TimelinePlayer> players;  // by participant id

  bool operator==(const TimelineFrame&) const = default;
};

struct TimelineEvent {
  int64_t timestamp = 0;  // ms
  std::string type;
  // 0 when not applicable.
  int participantId = 0;
  int killerId = 0;
  int victimId = 0;
  int teamId = 0;
  int itemId = 0;
  int beforeId = 0;
  int afterId = 0;
  int skillSlot = 0;
  std::string monster;
  std::string building;
  std::optional<TimelinePosition> position;  // left out when absent

  bool operator==(const TimelineEvent&) const = default;
};

// The course of one game.
struct MatchTimeline {
  uint64_t connectionId = 0;
  int64_t gameId = 0;
  std::vector<TimelineFrame> frames;
  std::vector<TimelineEvent> events;  // by time
  bool partial = false;
  WallTime fetchedAt{};
  std::optional<MatchDetail> detail;  // left out when absent

  bool operator==(const MatchTimeline&) const = default;
};

json::Out ToJson(const MatchPeer& p);
json::Out ToJson(const ArenaResult& a);
json::Out ToJson(const ArenaStats& s);
json::Out ToJson(const Stats& s);
json::Out ToJson(const Match& m);
json::Out ToJson(const HistoryServiceState& s);
json::Out ToJson(const HistoryMeta& m);
json::Out ToJson(const HistoryResult& r);
json::Out ToJson(const HistoryPage& p);
json::Out ToJson(const HistoryPageRequest& r);
json::Out ToJson(const HistoryQueueVerification& v);
json::Out ToJson(const MatchPlayer& p);
json::Out ToJson(const MatchTeam& t);
json::Out ToJson(const MatchDetail& d);
json::Out ToJson(const TimelinePosition& p);
json::Out ToJson(const TimelinePlayer& p);
json::Out ToJson(const TimelineFrame& f);
json::Out ToJson(const TimelineEvent& e);
json::Out ToJson(const MatchTimeline& t);

void WriteJson(json::Writer& w, const MatchPeer& v);
void WriteJson(json::Writer& w, const ArenaResult& v);
void WriteJson(json::Writer& w, const ArenaStats& v);
void WriteJson(json::Writer& w, const Stats& v);
void WriteJson(json::Writer& w, const Match& v);
void WriteJson(json::Writer& w, const HistoryServiceState& v);
void WriteJson(json::Writer& w, const HistoryMeta& v);
void WriteJson(json::Writer& w, const HistoryResult& v);
void WriteJson(json::Writer& w, const HistoryPage& v);
void WriteJson(json::Writer& w, const HistoryPageRequest& v);
void WriteJson(json::Writer& w, const HistoryQueueVerification& v);
void WriteJson(json::Writer& w, const MatchPlayer& v);
void WriteJson(json::Writer& w, const MatchTeam& v);
void WriteJson(json::Writer& w, const MatchDetail& v);
void WriteJson(json::Writer& w, const TimelinePosition& v);
void WriteJson(json::Writer& w, const TimelinePlayer& v);
void WriteJson(json::Writer& w, const TimelineFrame& v);
void WriteJson(json::Writer& w, const TimelineEvent& v);
void WriteJson(json::Writer& w, const MatchTimeline& v);

// The page's request object {"mixedOnly", "queueId", "offset", "mixedOffset",
// "remainingPages"} by the document rules of the JSON layer: a missing or null member keeps
// its zero value (absent "mixedOnly" means false), a member of the wrong type or out of the
// int range fails with a JSON type error. The ranges are the engine's to check.
Result<HistoryPageRequest> DecodeHistoryPageRequest(const json::Value& v);

}  // namespace mq::core
