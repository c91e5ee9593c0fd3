// SimWorld: a deterministic world of players and games for the simulated game client and
// regional service, generated from a seed.
//
// Every document it renders has the layout the program's parsers read: the client's history,
// game and timeline documents, and the regional service's SUMMARY and DETAILS records. The
// same seed always gives the same world. Every player of every roster has a history, ranks in
// both ranked queues (with their highest and previous-season tiers) and masteries; some
// profiles are private. Histories mix the queues: the first main player has more than 21 games
// of queue 2400 among their 60 newest (enough to check a tagged history against), the second
// only a few; the other main players also played Arena (queue 1700, sixteen players in eight
// teams of two). Game dates lie before the
// world's "now" (by default the FakeClock's start), so the season around that instant holds
// them.
//
// Players differ the way real ones do: each has a skill (loosely following their tier) that
// shapes their KDA, damage and gold and how often their team wins, a position they mostly play
// and a few champions they mostly pick (their highest masteries), ranked records of their own,
// and mastery levels that follow their points. Game lengths vary, and the statistics that grow
// with time grow with them.
//
// Thread-safety: the generated world is immutable after construction; the games played in the
// session (RecordGame) are the one addition, guarded by a lock. Every const member is safe from
// any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mq::testing {

// The id of the world's current season (the season document and the regional standings).
inline constexpr int kSimSeasonId = 15;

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
  std::vector<int64_t> games;  // the generated history, newest first (GamesOf adds the rounds)
  std::string flexTier;        // "SILVER"
  std::string flexDivision;    // "I"
  int flexLeaguePoints = 0;
  bool privateProfile = false;  // the profile's privacy is "PRIVATE"
  double skill = 0;             // -1 (weak) to 1 (strong)
  int position = 0;             // the position mostly played: TOP, JUNGLE, MIDDLE, BOTTOM, UTILITY
  int soloWins = 0, soloLosses = 0;
  int flexWins = 0, flexLosses = 0;
};

struct SimParticipant {
  std::string puuid;
  int teamId = 100;
  int championId = 0;
  int kills = 0, deaths = 0, assists = 0;
  int gold = 0, damage = 0, minions = 0, jungle = 0, vision = 0, level = 0;
  int subteamId = 0;  // Arena: the two-player team (1 to 8); 0 elsewhere
  int placement = 0;  // Arena: that team's place (1 to 8); 0 elsewhere
};

struct SimGame {
  int64_t gameId = 0;
  int queueId = 420;
  int mapId = 11;
  int64_t creationMs = 0;
  int durationSeconds = 0;
  int winningTeam = 100;
  // Ten (sixteen in Arena, queue 1700), participant id = index + 1.
  std::vector<SimParticipant> participants;
};

class SimWorld {
 public:
  // `mainPlayers` players get 20 to 100 games each; others fill the rosters.
  explicit SimWorld(uint64_t seed, std::string platform = "HN1", int mainPlayers = 12);
  // As above, with the games dated before `now` instead of the FakeClock's start.
  SimWorld(uint64_t seed, std::string platform, int mainPlayers,
           std::chrono::system_clock::time_point now);

  const std::string& platform() const { return platform_; }
  const std::vector<SimPlayer>& players() const { return players_; }  // main players first
  int mainPlayers() const { return mainPlayers_; }
  const SimPlayer* Player(const std::string& puuid) const;
  const SimGame* Game(int64_t gameId) const;
  // A player's games, newest first: the games recorded in the session, then the generated ones.
  std::vector<int64_t> GamesOf(const std::string& puuid) const;

  // Games played in the session. NextGameId gives a game id no game has; MakeGame fills the
  // statistics of a game of these ten players (the first five on team 100, in the seats and
  // on the champions given) from its id, shaped by their skill like the generated games;
  // RecordGame adds it to the world and to every participant's history.
  int64_t NextGameId() const;
  SimGame MakeGame(int64_t gameId, int queueId, const std::vector<std::string>& puuids,
                   const std::vector<int>& champions, int64_t creationMs,
                   int durationSeconds) const;
  void RecordGame(SimGame game) const;

  // Client documents.
  std::string ClientHistory(const std::string& puuid, int begIndex, int endIndex) const;
  std::string ClientGame(int64_t gameId) const;      // a history record with teams
  std::string ClientTimeline(int64_t gameId) const;  // {frames, events}
  std::string Summoner(const SimPlayer& p) const;
  std::string RankedStats(const SimPlayer& p) const;
  std::string Masteries(const SimPlayer& p) const;
  // The season document around `nowMs`: it began 120 days before and ends 240 days after.
  static std::string Seasons(int64_t nowMs);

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

  void addProfileFacts(uint64_t seed);
  void addModeGames(uint64_t seed, int total);
  void addVariety(uint64_t seed);
  // Seats the players of a Summoner's Rift game at their positions, gives them their own
  // champions, shapes their statistics by their skill and the game's length, and draws the
  // winner from both teams' skill.
  void shapeGame(SimGame& game, uint64_t seed) const;
  void indexRosterHistories();

  // A game's regional record text and its client history record (without teams); games never
  // change once made, so each is built once.
  std::string sgpRecordText(const SimGame& g) const;
  std::string clientRecordText(const SimGame& g) const;

  mutable std::mutex recordsMu_;
  mutable std::map<int64_t, std::string> sgpRecords_;     // guarded
  mutable std::map<int64_t, std::string> clientRecords_;  // guarded
  mutable std::mutex roundsMu_;
  mutable std::map<int64_t, SimGame> rounds_;  // guarded; entries are never removed
  mutable std::map<std::string, std::vector<int64_t>> roundsOf_;  // newest last; guarded
  mutable std::atomic<int64_t> nextGameId_{0};
};

}  // namespace mq::testing
