// SimWorld: a deterministic world of players and games for the simulated game client and
// regional service, generated from a seed.
//
// Every document it renders has the layout the program's parsers read: the client's history,
// game and timeline documents, and the regional service's SUMMARY and DETAILS records. The
// same seed always gives the same world.
//
// Thread-safety: immutable after construction; every const member is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mq::testing {

struct SimMastery {
  int championId = 0;
  int championLevel = 0;
  int championPoints = 0;
};

struct SimPlayer {
  std::string puuid;
  std::string gameName;
  std::string tagLine;
  int summonerLevel = 0;
  int profileIconId = 0;
  std::string tier;      // "GOLD"
  std::string division;  // "II"
  int leaguePoints = 0;
  std::vector<SimMastery> masteries;
  std::vector<int64_t> games;  // newest first (only for the world's main players)
};

struct SimParticipant {
  std::string puuid;
  int teamId = 100;
  int championId = 0;
  int kills = 0, deaths = 0, assists = 0;
  int gold = 0, damage = 0, minions = 0, jungle = 0, vision = 0, level = 0;
};

struct SimGame {
  int64_t gameId = 0;
  int queueId = 420;
  int mapId = 11;
  int64_t creationMs = 0;
  int durationSeconds = 0;
  int winningTeam = 100;
  std::vector<SimParticipant> participants;  // ten, participant id = index + 1
};

class SimWorld {
 public:
  // `mainPlayers` players get 20 to 100 games each; others fill the rosters.
  explicit SimWorld(uint64_t seed, std::string platform = "HN1", int mainPlayers = 12);

  const std::string& platform() const { return platform_; }
  const std::vector<SimPlayer>& players() const { return players_; }  // main players first
  int mainPlayers() const { return mainPlayers_; }
  const SimPlayer* Player(const std::string& puuid) const;
  const SimGame* Game(int64_t gameId) const;

  // Client documents.
  std::string ClientHistory(const std::string& puuid, int begIndex, int endIndex) const;
  std::string ClientGame(int64_t gameId) const;      // a history record with teams
  std::string ClientTimeline(int64_t gameId) const;  // {frames, events}
  std::string Summoner(const SimPlayer& p) const;
  std::string RankedStats(const SimPlayer& p) const;
  std::string Masteries(const SimPlayer& p) const;

  // Regional documents.
  std::string SGPHistoryPage(const std::string& puuid, int startIndex, int count,
                             std::optional<int> queue) const;
  std::string SGPSummary(int64_t gameId) const;
  std::string SGPDetails(int64_t gameId) const;
  std::string SGPRanked(const SimPlayer& p) const;

 private:
  std::string platform_;
  int mainPlayers_;
  std::vector<SimPlayer> players_;
  std::map<std::string, size_t> byPuuid_;
  std::map<int64_t, SimGame> games_;
};

}  // namespace mq::testing
