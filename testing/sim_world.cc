/*
 * Draws a world of players and games from a seed and answers questions about it as JSON text, in
 * the client's shape and in the regional service's. The constructor runs a chain of passes, each
 * reading what earlier ones wrote: players, the main players' own games, profile facts, mode
 * changes, skill and results, then full histories. After that players_ and games_ stay fixed and
 * are read without a lock. Rounds built by MakeGame and stored by RecordGame live beside them
 * under roundsMu_, and record text is cached by game id under recordsMu_. GamesOf and Game join
 * both sources for the JSON writers.
 */
#include "testing/sim_world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

namespace mq::testing {
namespace {

using nlohmann::ordered_json;

// A small, portable generator: the same seed gives the same world everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed ^ 0x9e3779b97f4a7c15ULL) {}
  // The splitmix64 recipe: the state steps by a fixed odd constant and the output is a mix of it.
  // Unsigned arithmetic wraps by definition, so no platform gives a different stream. Every call
  // moves the stream on, so adding, removing or reordering a draw changes all later values of that
  // generator.
  uint64_t Next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Both ends are included: Range(0, 3) can give 0, 1, 2 or 3. `hi` must not be below `lo`; with
  // hi == lo - 1 the remainder would divide by zero.
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % uint64_t(hi - lo + 1)); }

 private:
  uint64_t s_;
};

constexpr const char* kNames[] = {"Ashen", "Bramble", "Cinder", "Dusk", "Ember",   "Fable",
                                  "Gale",  "Haze",    "Iris",   "Jade", "Kestrel", "Lumen",
                                  "Moss",  "Nettle",  "Onyx",   "Pyre", "Quill",   "Rook"};
// Lowest to highest. addVariety turns the index into a skill, so the order carries meaning.
constexpr const char* kTiers[] = {"IRON",     "BRONZE",  "SILVER", "GOLD",
                                  "PLATINUM", "EMERALD", "DIAMOND"};
constexpr const char* kDivisions[] = {"I", "II", "III", "IV"};
// The index doubles as the slot within a side and as SimPlayer::position, so slot 1 and slot 6 are
// both JUNGLE.
constexpr const char* kPositions[] = {"TOP", "JUNGLE", "MIDDLE", "BOTTOM", "UTILITY"};
// The length takes part in the draws, so a champion added or removed changes the world every seed
// gives.
constexpr int kChampions[] = {266, 103, 84, 12, 32, 34,  1,   22,  136, 268, 432, 53,  63, 201,
                              51,  164, 69, 31, 42, 122, 131, 119, 36,  245, 60,  28,  81, 9,
                              114, 105, 3,  41, 86, 150, 79,  104, 120, 74,  39,  427, 40, 24};
// Repeats are weights: 420 fills three of the six places, so half of the draws pick it.
constexpr int kQueues[] = {420, 420, 420, 440, 450, 430};

// Lays the bits out in the 8-4-4-4-12 form of a UUID, with the 4 and the 8 fixed. After its lowest
// 24 bits are used, `b` has 40 left, so the last group is ten hex digits padded with two zeros.
// The text is 36 characters and fits the buffer.
std::string Puuid(uint64_t a, uint64_t b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", unsigned(a & 0xffffffff),
                unsigned((a >> 32) & 0xffff), unsigned(b & 0xfff), unsigned((b >> 12) & 0xfff),
                static_cast<unsigned long long>((b >> 24) & 0xffffffffffffULL));
  return buf;
}

// The end-of-game statistics of the player in `slot` (0 to 9; slot 1 and 6 play the jungle).
void DrawStats(Rng& rng, int slot, SimParticipant& sp) {
  sp.kills = rng.Range(0, 15);
  sp.deaths = rng.Range(0, 12);
  sp.assists = rng.Range(0, 20);
  sp.gold = rng.Range(5000, 18000);
  sp.damage = rng.Range(4000, 45000);
  sp.minions = rng.Range(10, 260);
  sp.jungle = slot % 5 == 1 ? rng.Range(80, 200) : rng.Range(0, 12);
  sp.vision = rng.Range(5, 90);
  sp.level = rng.Range(9, 18);
}

// Neither this queue nor the Arena one is in kQueues, so generated games get them through
// addModeGames alone.
constexpr int kMayhemQueue = 2400;
constexpr int kArenaQueue = 1700;

// Queues without a case of their own, such as 420, 430 and 440, fall through to map 11, the one on
// which positions are written.
int MapOf(int queue) {
  if (queue == 450 || queue == kMayhemQueue) return 12;
  return queue == kArenaQueue ? 30 : 11;
}
const char* ModeOf(int queue) {
  if (queue == 450 || queue == kMayhemQueue) return "ARAM";
  return queue == kArenaQueue ? "CHERRY" : "CLASSIC";
}
// Arena is decided by placement, the upper four of eight pairs, and winningTeam is not looked at.
// Elsewhere winningTeam must be final before this is asked.
bool Won(const SimGame& g, const SimParticipant& sp) {
  return g.queueId == kArenaQueue ? sp.placement <= 4 : sp.teamId == g.winningTeam;
}

// The client's mastery levels: 1 to 5 at 0, 1,800, 6,000, 12,600 and 21,600 points, then one
// more per 11,000 points.
int MasteryLevelOf(int points) {
  constexpr int kSteps[] = {0, 1800, 6000, 12600, 21600};
  if (points >= kSteps[4]) return 5 + (points - kSteps[4]) / 11000;
  int level = 1;
  for (int i = 1; i < 5; ++i) level = points >= kSteps[i] ? i + 1 : level;
  return level;
}

// Rounds to the nearest whole number, halves away from zero, and never goes below zero.
int Scaled(int value, double factor) { return std::max(0, int(std::lround(value * factor))); }

}  // namespace

namespace {
// 2026-01-01T00:00:00Z, where a FakeClock starts.
constexpr int64_t kFakeClockStartMs = 1767225600000;
}  // namespace

// A fixed start time keeps the creation times a matter of the seed too, whatever the host's clock
// says.
SimWorld::SimWorld(uint64_t seed, std::string platform, int mainPlayers)
    : SimWorld(
          seed, std::move(platform), mainPlayers,
          std::chrono::system_clock::time_point(std::chrono::milliseconds(kFakeClockStartMs))) {}

SimWorld::SimWorld(uint64_t seed, std::string platform, int mainPlayers,
                   std::chrono::system_clock::time_point now)
    : platform_(std::move(platform)), mainPlayers_(mainPlayers) {
  Rng rng(seed);
  // Indices below mainPlayers own the histories; the rest fill the other seats. Two main players
  // give 28 in all, 26 of them fillers. The constant 20 keeps at least that many fillers, so the
  // redraw loops here and in addModeGames can find nine or fifteen different ones.
  const int total = mainPlayers * 4 + 20;
  for (int i = 0; i < total; ++i) {
    SimPlayer p;
    // Drawn one after the other: the order of a call's arguments is the compiler's choice, and
    // every build must make the same world from a seed.
    const uint64_t tail = rng.Next();
    p.puuid = Puuid(rng.Next(), tail);
    // The index makes the name unique although the words repeat: player 20 is "Cinder20".
    p.gameName = std::string(kNames[i % std::size(kNames)]) + std::to_string(i);
    p.tagLine = platform_ + std::to_string(rng.Range(1, 99));
    p.summonerLevel = rng.Range(30, 600);
    p.profileIconId = rng.Range(1, 5000);
    p.tier = kTiers[rng.Range(0, int(std::size(kTiers)) - 1)];
    p.division = kDivisions[rng.Range(0, 3)];
    p.leaguePoints = rng.Range(0, 99);
    for (int m = 0; m < 5; ++m) {
      // Provisional: a champion may come up twice here and the level does not match the points.
      // addVariety settles both.
      p.masteries.push_back({kChampions[rng.Range(0, int(std::size(kChampions)) - 1)],
                             rng.Range(1, 40), rng.Range(1000, 900000)});
    }
    // The size before the push is the index the player is about to get.
    byPuuid_[p.puuid] = players_.size();
    players_.push_back(std::move(p));
  }

  // The seed picks a block of ids: seed 42 starts at 7042000000. Ids then count up across all
  // owners.
  int64_t nextId = 7000000000 + int64_t(seed % 1000) * 1000000;
  // The newest game ended two hours before now; older ones go back in time.
  const int64_t when =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() -
      2 * 3600000;
  for (int owner = 0; owner < mainPlayers; ++owner) {
    int count = rng.Range(20, 100);
    // Each owner's newest game lies one hour before that of the previous owner.
    int64_t t = when - int64_t(owner) * 3600000;
    for (int g = 0; g < count; ++g) {
      SimGame game;
      game.gameId = nextId++;
      game.queueId = kQueues[rng.Range(0, int(std::size(kQueues)) - 1)];
      game.mapId = MapOf(game.queueId);
      game.durationSeconds = rng.Range(900, 2700);
      game.creationMs = t;
      // Stepping back after the time is stored leaves the owner's list newest first, the order
      // addModeGames counts in.
      t -= int64_t(rng.Range(2, 30)) * 3600000;
      game.winningTeam = rng.Range(0, 1) ? 100 : 200;
      int ownerSlot = rng.Range(0, 9);
      std::vector<size_t> used{size_t(owner)};
      for (int s = 0; s < 10; ++s) {
        SimParticipant sp;
        size_t who = size_t(owner);
        if (s != ownerSlot) {
          do {
            // Fillers are drawn from beyond the main players, so no main player turns up in
            // another one's generated game.
            who = size_t(rng.Range(mainPlayers, total - 1));
          } while (std::find(used.begin(), used.end(), who) != used.end());
          used.push_back(who);
        }
        sp.puuid = players_[who].puuid;
        sp.teamId = s < 5 ? 100 : 200;
        // Each slot draws from its own run of seven among the 42 champions. Slot 6 starts at 42,
        // which wraps to slot 0's run, so one champion can be on both sides but not twice on one
        // side.
        sp.championId = kChampions[(s * 7 + rng.Range(0, 6)) % std::size(kChampions)];
        DrawStats(rng, s, sp);
        game.participants.push_back(sp);
      }
      // Only the owner's list gets the id for now; addModeGames relies on these lists holding
      // nothing but own games.
      players_[size_t(owner)].games.push_back(game.gameId);
      games_[game.gameId] = std::move(game);
    }
  }
  // Leaves a gap, so ids from NextGameId start beyond every generated game.
  nextGameId_ = nextId + 1000000;
  addProfileFacts(seed);
  // Modes come before variety because shapeGame goes by queue, map and placement. Histories are
  // indexed last, when the six extra Arena players are in their games.
  addModeGames(seed, total);
  addVariety(seed);
  indexRosterHistories();
}

// Facts the client's profile reads need, drawn from a generator of their own so the rest of
// the world stays what the seed always gave.
void SimWorld::addProfileFacts(uint64_t seed) {
  // Player 0 takes three draws and the others four, because the privacy test stops before its draw
  // when i is 0.
  Rng rng(seed ^ 0x5eed0f11e5ULL);
  for (size_t i = 0; i < players_.size(); ++i) {
    SimPlayer& p = players_[i];
    p.flexTier = kTiers[rng.Range(0, int(std::size(kTiers)) - 1)];
    p.flexDivision = kDivisions[rng.Range(0, 3)];
    p.flexLeaguePoints = rng.Range(0, 99);
    // The first main player stays public; about one in five of the others is private.
    p.privateProfile = i != 0 && rng.Range(0, 4) == 0;
  }
}

// Queue 2400 and Arena games among the main players' own games, from a generator of their own
// so that everything else stays what the seed always gave. Only queues change, and an Arena
// game gets six more players of the world.
void SimWorld::addModeGames(uint64_t seed, int total) {
  Rng rng(seed ^ 0xa7e4a2400ULL);
  for (int owner = 0; owner < mainPlayers_; ++owner) {
    const std::vector<int64_t>& own = players_[size_t(owner)].games;  // newest first, own only
    for (size_t i = 0; i < own.size(); ++i) {
      SimGame& game = games_.at(own[i]);
      if (owner == 0) {
        // Of every five games among the newest sixty, those at 0, 2 and 4 change, so at most 36
        // do.
        if (i < 60 && i % 5 != 1 && i % 5 != 3) game.queueId = kMayhemQueue;
      } else if (owner == 1) {
        if (i % 5 == 4) game.queueId = kMayhemQueue;
      } else if (i % 6 == 5) {
        // Arena starts with the third main player; a world with fewer has none.
        game.queueId = kArenaQueue;
      }
      // Derived again from the queue, so the two can't disagree; for a game left alone it gives
      // the same map.
      game.mapId = MapOf(game.queueId);
      if (game.queueId != kArenaQueue) continue;
      game.durationSeconds = rng.Range(900, 1500);
      std::vector<int> places{1, 2, 3, 4, 5, 6, 7, 8};
      // A Fisher-Yates shuffle written out on Rng. The standard library's shuffle leaves its use
      // of the generator open, so its result could differ between builds.
      for (size_t k = places.size(); k > 1; --k)
        std::swap(places[k - 1], places[rng.Range(0, int(k) - 1)]);
      while (game.participants.size() < 16) {
        size_t who;
        // Draws again until the player is not yet in the game. The ten already seated count too,
        // owner included.
        do {
          who = size_t(rng.Range(mainPlayers_, total - 1));
        } while (
            std::any_of(game.participants.begin(), game.participants.end(),
                        [&](const SimParticipant& p) { return p.puuid == players_[who].puuid; }));
        SimParticipant sp;
        sp.puuid = players_[who].puuid;
        sp.championId = kChampions[rng.Range(0, int(std::size(kChampions)) - 1)];
        DrawStats(rng, int(game.participants.size()), sp);
        game.participants.push_back(sp);
      }
      // Goes over all sixteen, including the ten seated as two sides of five. Pairs are
      // neighbours: slots 6 and 7 form subteam 4 and share places[3]. Subteams 1 to 4 become team
      // 100, so slots 5 to 7 change sides here.
      for (size_t s = 0; s < game.participants.size(); ++s) {
        SimParticipant& sp = game.participants[s];
        sp.subteamId = int(s / 2) + 1;
        sp.placement = places[s / 2];
        sp.teamId = sp.subteamId <= 4 ? 100 : 200;
        // Clears the camps DrawStats gave; scaling by length later leaves zero at zero.
        sp.jungle = 0;
      }
    }
  }
}

// What makes players differ, from a generator of its own so that who played which game, when
// and in which queue stays what the seed always gave.
void SimWorld::addVariety(uint64_t seed) {
  Rng rng(seed ^ 0x5a11e7a4b1e5ULL);
  for (SimPlayer& p : players_) {
    // Comparing a std::string with the table entry compares the text, not the pointers. A tier
    // from kTiers is found in every case.
    const auto tier = std::find_if(std::begin(kTiers), std::end(kTiers),
                                   [&](const char* t) { return p.tier == t; });
    const double rank = (double(tier - std::begin(kTiers)) - 3.0) / 3.0;  // -1 to 1
    // Tier weighs 0.6 and luck 0.4: IRON has rank -1, GOLD 0 and DIAMOND 1, so a DIAMOND player
    // lands between 0.2 and 1.
    p.skill = std::clamp(0.6 * rank + 0.4 * rng.Range(-100, 100) / 100.0, -1.0, 1.0);
    p.position = rng.Range(0, 4);
    // Points fall away from the one champion played most; no champion twice.
    std::set<int> seen;
    for (SimMastery& m : p.masteries) {
      // insert reports false for a champion already seen, and the entry is redrawn until it is
      // new. This ends because five entries choose from 42 champions.
      while (!seen.insert(m.championId).second) {
        m.championId = kChampions[size_t(rng.Range(0, int(std::size(kChampions)) - 1))];
      }
      // The cube pulls middling values down while keeping both ends: 450,500 points are a share of
      // 0.5, which becomes 0.125 and so 113,375 points.
      const double share = (m.championPoints - 1000) / 899000.0;
      m.championPoints = 1000 + int(share * share * share * 899000.0);
    }
    // shapeGame takes the first three entries as the player's best, so the list has to be sorted
    // by points.
    std::sort(p.masteries.begin(), p.masteries.end(),
              [](const SimMastery& a, const SimMastery& b) {
                return a.championPoints > b.championPoints;
              });
    // Replaces the level drawn in the constructor with the one the final points earn.
    for (SimMastery& m : p.masteries) m.championLevel = MasteryLevelOf(m.championPoints);
    // Skill moves the win rate by up to 8 points and luck by up to 4. With skill 0.5 and a draw of
    // 10 the rate is 0.55, so 200 games give 110 wins and 90 losses. The number of games is drawn
    // before the call and the luck inside it, which fixes their order.
    auto record = [&](int games, int& wins, int& losses) {
      const double rate =
          std::clamp(0.5 + 0.08 * p.skill + rng.Range(-40, 40) / 1000.0, 0.3, 0.7);
      wins = int(std::lround(games * rate));
      losses = games - wins;
    };
    record(rng.Range(20, 400), p.soloWins, p.soloLosses);
    record(rng.Range(6, 80), p.flexWins, p.flexLosses);
    // Some players won every flex game they played: a zero loss count beside positive wins.
    if (p.flexLeaguePoints % 7 == 3) p.flexLosses = 0;
  }
  // Each game gets a generator seeded from its own id, so its shape does not depend on the order
  // of the loop or on the other games.
  for (auto& [id, game] : games_) shapeGame(game, seed ^ uint64_t(id) * 0x2545f4914f6cdd1dULL);
}

// Settles who sits where, the champions, the winner and the final statistics. The statistics are
// scaled in place, so a game must pass through once only; a second pass would scale the scaled
// values. Rounds from MakeGame skip the first two steps and keep the seats and champions they were
// given.
void SimWorld::shapeGame(SimGame& game, uint64_t seed) const {
  Rng rng(seed);
  std::vector<SimParticipant>& ps = game.participants;
  auto skillOf = [this](const SimParticipant& sp) {
    const SimPlayer* p = Player(sp.puuid);
    // A participant the world does not know counts as average.
    return p == nullptr ? 0.0 : p->skill;
  };
  const bool generated = games_.count(game.gameId) > 0;  // not a round of the session
  if (generated && game.mapId == 11 && ps.size() == 10) {
    // Each player takes their own position when it is free, the main players (the owners
    // of the histories) first, then the others in the order they were drawn; the rest fill
    // the positions left. The slot keeps its statistics (the jungle's camps).
    for (size_t team = 0; team < 2; ++team) {
      std::array<std::string, 5> seat;
      std::vector<std::string> rest;
      for (bool mains : {true, false}) {
        for (size_t s = 0; s < 5; ++s) {
          const std::string& puuid = ps[team * 5 + s].puuid;
          // Compares the player's index with the main players' range and keeps those whose turn
          // this pass is.
          if ((int(byPuuid_.at(puuid)) < mainPlayers_) != mains) continue;
          // `own` refers to the seat of the player's preferred position. The name is copied there
          // if it is empty; otherwise it goes to a new entry of `rest`, which is created only in
          // that case.
          std::string& own = seat[size_t(Player(puuid)->position)];
          (own.empty() ? own : rest.emplace_back()) = puuid;
        }
      }
      for (size_t s = 0, r = 0; s < 5; ++s) {
        // Five players share five seats, so there are as many empty seats as names in `rest`, and
        // `r` can't run past its end.
        if (seat[s].empty()) seat[s] = rest[r++];
        // Only the name moves; champion, team and statistics belong to the slot. Seats hold
        // copies, so overwriting a slot loses no one.
        ps[team * 5 + s].puuid = seat[s];
      }
    }
  }
  if (generated) {
    // Mostly one of their three best champions (the main players choose first), never one
    // another player of the game has.
    std::set<int> taken;
    for (const SimParticipant& sp : ps) taken.insert(sp.championId);
    for (bool mains : {true, false}) {
      for (SimParticipant& sp : ps) {
        if ((int(byPuuid_.at(sp.puuid)) < mainPlayers_) != mains) continue;
        const std::vector<SimMastery>& own = Player(sp.puuid)->masteries;
        const int pool = std::min<int>(3, int(own.size()));
        // Two draws in ten leave the champion as it was.
        if (rng.Range(0, 9) >= 8 || pool == 0) continue;
        // Starts at a random one of the best and goes round: with a pool of 3 and `first` 2 it
        // tries 2, 0, 1. If all are taken the player keeps the champion of the slot.
        for (int k = 0, first = rng.Range(0, pool - 1); k < pool; ++k) {
          const int pick = own[size_t((first + k) % pool)].championId;
          if (taken.count(pick) > 0) continue;
          taken.erase(sp.championId);
          taken.insert(pick);
          sp.championId = pick;
          break;
        }
      }
    }
  }
  if (game.queueId != kArenaQueue) {
    double skill[2] = {0, 0};
    for (const SimParticipant& sp : ps) skill[sp.teamId == 100 ? 0 : 1] += skillOf(sp);
    // The difference in summed skill is averaged over five players. Sums of 1.5 and -0.5 give 0.5
    // + 0.35 * 2 / 5 = 0.64, a 64 percent chance for team 100. The clamp leaves the weaker side at
    // least one chance in five. This replaces the winner drawn earlier and must precede the
    // scaling, which asks Won.
    const double p100 = std::clamp(0.5 + 0.35 * (skill[0] - skill[1]) / 5.0, 0.2, 0.8);
    game.winningTeam = rng.Range(0, 999) < int(p100 * 1000) ? 100 : 200;
  }
  // What is earned over time grows with the game's length (half at 15 minutes, one and a
  // half at 45, against a 30-minute game).
  const double length = game.durationSeconds / 1800.0;
  for (SimParticipant& sp : ps) {
    // Ranges from 0.65 to 1.35. A player of skill 1 who wins a 30-minute game turns 10 raw kills
    // into 10 * 1.35 * 1.15, rounded to 16, and 10 raw deaths, divided by the same factors, into
    // 6.
    const double f = 1.0 + 0.35 * skillOf(sp);
    const double won = Won(game, sp) ? 1.15 : 0.9;
    // Fights grow more slowly with length than farm does: 0.85 at 15 minutes and 1.15 at 45.
    const double fights = 0.7 + 0.3 * length;
    const double farm = length;
    sp.kills = Scaled(sp.kills, f * won * fights);
    sp.deaths = Scaled(sp.deaths, fights / (f * won));
    sp.assists = Scaled(sp.assists, (0.8 + 0.2 * f) * won * fights);
    sp.gold = Scaled(sp.gold, (0.9 + 0.1 * f) * farm);
    sp.damage = Scaled(sp.damage, f * farm);
    sp.minions = Scaled(sp.minions, (0.9 + 0.1 * f) * farm);
    sp.jungle = Scaled(sp.jungle, farm);
    sp.vision = Scaled(sp.vision, farm);
  }
}

// Every participant of a game has it in their history, not only the game's owner.
void SimWorld::indexRosterHistories() {
  for (const auto& [id, game] : games_) {
    for (const SimParticipant& sp : game.participants) {
      SimPlayer& p = players_[byPuuid_.at(sp.puuid)];
      // The owner already has the id from the constructor, so the search keeps it from being
      // listed twice.
      if (std::find(p.games.begin(), p.games.end(), id) == p.games.end()) p.games.push_back(id);
    }
  }
  for (SimPlayer& p : players_) {
    // Newest first. Fillers collect games from several owners, whose times interleave, so the
    // order of ids is not enough; games of equal time keep the order they had.
    std::stable_sort(p.games.begin(), p.games.end(), [this](int64_t a, int64_t b) {
      return games_.at(a).creationMs > games_.at(b).creationMs;
    });
  }
}

// Rounds come first, the latest recorded in front, then the generated history. The order among
// rounds is that of recording, not of creationMs. An unknown player without rounds gets an empty
// list.
std::vector<int64_t> SimWorld::GamesOf(const std::string& puuid) const {
  std::vector<int64_t> out;
  {
    // The lock covers just the copy of the rounds; the player's own list no longer changes after
    // construction.
    std::lock_guard lock(roundsMu_);
    auto it = roundsOf_.find(puuid);
    if (it != roundsOf_.end()) out.assign(it->second.rbegin(), it->second.rend());
  }
  if (const SimPlayer* p = Player(puuid)) out.insert(out.end(), p->games.begin(), p->games.end());
  return out;
}

int64_t SimWorld::NextGameId() const { return nextGameId_++; }

// Builds a round without storing it; RecordGame does that. The draws depend on the id alone, so
// equal arguments give an equal game within one world. The first five players form team 100 and
// all others team 200.
SimGame SimWorld::MakeGame(int64_t gameId, int queueId, const std::vector<std::string>& puuids,
                           const std::vector<int>& champions, int64_t creationMs,
                           int durationSeconds) const {
  Rng rng{static_cast<uint64_t>(gameId)};
  SimGame game;
  game.gameId = gameId;
  game.queueId = queueId;
  game.mapId = MapOf(queueId);
  game.creationMs = creationMs;
  game.durationSeconds = durationSeconds;
  game.winningTeam = rng.Range(0, 1) ? 100 : 200;
  for (size_t s = 0; s < puuids.size(); ++s) {
    SimParticipant sp;
    sp.puuid = puuids[s];
    sp.teamId = s < 5 ? 100 : 200;
    // A champion list shorter than the roster is filled up from the table by slot.
    sp.championId = s < champions.size() ? champions[s] : kChampions[s % std::size(kChampions)];
    DrawStats(rng, int(s), sp);
    game.participants.push_back(sp);
  }
  // Another seed than the one above, so shaping does not replay the draws the raw statistics came
  // from.
  shapeGame(game, uint64_t(gameId) ^ 0x70dd5ea50aULL);
  return game;
}

void SimWorld::RecordGame(SimGame game) const {
  {
    // Cached text of this id would otherwise go on being served after the game changed. This lock
    // is released before roundsMu_ is taken, so the two are not held together here.
    std::lock_guard lock(recordsMu_);
    // A game recorded again under its id is written anew.
    sgpRecords_.erase(game.gameId);
    clientRecords_.erase(game.gameId);
  }
  std::lock_guard lock(roundsMu_);
  // Walks the roster before the move below gives it away. Ids go to the end of each list, which
  // GamesOf reads backwards.
  for (const SimParticipant& sp : game.participants) roundsOf_[sp.puuid].push_back(game.gameId);
  rounds_[game.gameId] = std::move(game);
}

// Places `nowMs` inside the season, 120 days after its start and 240 before its end. The id is the
// one SGPRanked names as current.
std::string SimWorld::Seasons(int64_t nowMs) {
  constexpr int64_t kDay = 86400000;
  return ordered_json{
      {"seasonId", kSimSeasonId},
      {"seasonStart", nowMs - 120 * kDay},
      {"seasonEnd", nowMs + 240 * kDay},
      {"metadata", {{"currentSplit", 3}, {"publicName", "模拟赛季"}, {"year", 2026}}}}
      .dump();
}

// Null for an unknown puuid. The pointer leads into players_, which does not grow after
// construction.
const SimPlayer* SimWorld::Player(const std::string& puuid) const {
  auto it = byPuuid_.find(puuid);
  return it == byPuuid_.end() ? nullptr : &players_[it->second];
}

// Generated games are tried first and need no lock; only rounds do. Null means neither holds the
// id.
const SimGame* SimWorld::Game(int64_t gameId) const {
  auto it = games_.find(gameId);
  if (it != games_.end()) return &it->second;
  std::lock_guard lock(roundsMu_);
  auto round = rounds_.find(gameId);
  return round == rounds_.end() ? nullptr : &round->second;
}

namespace {

// Every participant must be a player of this world, since the names are read through the pointer
// Player returns. `withTeams` separates the single game from the shorter record in a history list.
ordered_json ClientRecord(const SimWorld& w, const SimGame& g, bool withTeams) {
  ordered_json identities = ordered_json::array();
  ordered_json parts = ordered_json::array();
  for (size_t i = 0; i < g.participants.size(); ++i) {
    const SimParticipant& sp = g.participants[i];
    const SimPlayer* pl = w.Player(sp.puuid);
    // Participant ids count from 1 in slot order; identities, timeline frames and the regional
    // records number them the same way.
    int id = int(i) + 1;
    identities.push_back({{"participantId", id},
                          {"player",
                           {{"puuid", sp.puuid},
                            {"gameName", pl->gameName},
                            {"tagLine", pl->tagLine},
                            {"summonerName", pl->gameName},
                            {"platformId", w.platform()}}}});
    // Follows from the slot, which is why shapeGame moves players between slots instead of storing
    // a position in the game.
    const char* pos = kPositions[i % 5];
    // What SimParticipant does not hold is fixed or derived: 20,000 damage dealt gives 19,000
    // taken.
    parts.push_back({{"participantId", id},
                     {"teamId", sp.teamId},
                     {"championId", sp.championId},
                     {"spell1Id", 4},
                     {"spell2Id", i % 5 == 1 ? 11 : 14},
                     {"puuid", sp.puuid},
                     {"teamPosition", g.mapId == 11 ? pos : ""},
                     {"individualPosition", g.mapId == 11 ? pos : ""},
                     {"stats",
                      {{"participantId", id},
                       {"teamId", sp.teamId},
                       {"championId", sp.championId},
                       {"win", Won(g, sp)},
                       {"gameEndedInEarlySurrender", false},
                       {"kills", sp.kills},
                       {"deaths", sp.deaths},
                       {"assists", sp.assists},
                       {"goldEarned", sp.gold},
                       {"totalDamageDealtToChampions", sp.damage},
                       {"totalMinionsKilled", sp.minions},
                       {"neutralMinionsKilled", sp.jungle},
                       {"visionScore", sp.vision},
                       {"totalDamageTaken", sp.damage / 2 + 9000},
                       {"totalHeal", 1000},
                       {"totalDamageShieldedOnTeammates", 0},
                       {"champLevel", sp.level},
                       {"item0", 3001 + int(i)},
                       {"item1", 3101},
                       {"item2", 0},
                       {"item3", 0},
                       {"item4", 0},
                       {"item5", 0},
                       {"item6", 3340},
                       {"perk0", 8112},
                       {"perkPrimaryStyle", 8100},
                       {"perkSubStyle", 8300},
                       {"playerSubteamId", sp.subteamId},
                       {"subteamPlacement", sp.placement}}}});
  }
  ordered_json rec = {{"gameId", g.gameId},
                      {"platformId", w.platform()},
                      {"gameCreation", g.creationMs},
                      {"gameDate", g.creationMs},
                      {"gameDuration", g.durationSeconds},
                      {"gameMode", ModeOf(g.queueId)},
                      {"gameType", "MATCHED_GAME"},
                      {"gameVersion", "15.24.1"},
                      {"queueId", g.queueId},
                      {"mapId", g.mapId},
                      {"participantIdentities", identities},
                      {"participants", parts}};
  if (withTeams) {
    // The client's shape says "Win" or "Fail" here, where the regional record has a boolean.
    rec["teams"] = {{{"teamId", 100}, {"win", g.winningTeam == 100 ? "Win" : "Fail"}},
                    {{"teamId", 200}, {"win", g.winningTeam == 200 ? "Win" : "Fail"}}};
  }
  return rec;
}

// Makes snapshots about a quarter of the game apart, each with a linear share of the final values.
// 1,850 seconds are 30 whole minutes and a step of 7, so the frames fall at 0, 7, 14, 21 and 28
// minutes.
ordered_json Frames(const SimGame& g) {
  ordered_json frames = ordered_json::array();
  const int minutes = g.durationSeconds / 60;
  // Below four minutes the quarter is 0, and without the lower bound of 1 the loop would not
  // advance. Minute 0 gives a frame even to the shortest game, so back() below has something to
  // return.
  for (int f = 0; f <= minutes; f += std::max(1, minutes / 4)) {
    ordered_json pf = ordered_json::object();
    for (size_t i = 0; i < g.participants.size(); ++i) {
      const SimParticipant& sp = g.participants[i];
      int id = int(i) + 1;
      pf[std::to_string(id)] = {{"participantId", id},
                                {"totalGold", 500 + sp.gold * f / std::max(1, minutes)},
                                {"minionsKilled", sp.minions * f / std::max(1, minutes)},
                                {"jungleMinionsKilled", sp.jungle * f / std::max(1, minutes)},
                                {"level", 1 + (sp.level - 1) * f / std::max(1, minutes)}};
    }
    frames.push_back({{"timestamp", int64_t(f) * 60000},
                      {"participantFrames", pf},
                      {"events", ordered_json::array()}});
  }
  // Stamped with the exact duration, so it can be later than its frame: 1,850,000 against
  // 1,680,000 in a 1,850-second game.
  frames.back()["events"].push_back({{"timestamp", int64_t(g.durationSeconds) * 1000},
                                     {"type", "GAME_END"},
                                     {"winningTeam", g.winningTeam}});
  return frames;
}

ordered_json Metadata(const SimWorld& w, const SimGame& g, const char* infoType) {
  ordered_json ids = ordered_json::array();
  // In slot order, so the entry at index i belongs to participantId i + 1.
  for (const SimParticipant& sp : g.participants) ids.push_back(sp.puuid);
  return {{"product", "lol"},
          {"data_version", "2"},
          {"info_type", infoType},
          {"match_id", w.platform() + "_" + std::to_string(g.gameId)},
          {"participants", ids}};
}

// The regional record's rune choices: two styles with their selections and three shards.
ordered_json SGPPerks(size_t slot) {
  return {
      {"statPerks", {{"offense", 5008}, {"flex", 5008 + int(slot % 2)}, {"defense", 5002}}},
      {"styles",
       {{{"style", 8100},
         {"selections", {{{"perk", 8112}}, {{"perk", 8139}}, {{"perk", 8138}}, {{"perk", 8135}}}}},
        {{"style", 8300}, {"selections", {{{"perk", 8304}}, {{"perk", 8347}}}}}}}};
}

// The regional timeline's frames: the shared frames with every player's item purchases and
// skill level-ups, which the client's own timeline leaves out.
ordered_json SGPFrames(const SimGame& g) {
  ordered_json frames = Frames(g);
  const int64_t end = int64_t(g.durationSeconds) * 1000;
  for (size_t f = 0; f < frames.size(); ++f) {
    const int64_t at = frames[f]["timestamp"].get<int64_t>();
    ordered_json& events = frames[f]["events"];
    ordered_json extra = ordered_json::array();
    for (size_t i = 0; i < g.participants.size(); ++i) {
      const int id = int(i) + 1;
      // Players buy one second apart: participant 3 in the frame at 420,000 buys at 423,000. A
      // 900-second game has a frame right at its end, where the bound holds all purchases at
      // 900,000.
      const int64_t t = std::min(end, at + 1000 * id);
      extra.push_back({{"timestamp", t},
                       {"type", "ITEM_PURCHASED"},
                       {"participantId", id},
                       {"itemId", 1055 + int(f)}});
      extra.push_back({{"timestamp", t + 1},
                       {"type", "SKILL_LEVEL_UP"},
                       {"participantId", id},
                       {"skillSlot", 1 + int(f % 4)},
                       {"levelUpType", "NORMAL"}});
    }
    for (auto& e : events) extra.push_back(e);  // the game's end stays last
    // `events` refers into `frames`, so this writes the longer list back in place.
    events = std::move(extra);
  }
  return frames;
}

// Uses the same Won, slot positions and map rule as ClientRecord, so both services agree on a
// game. The statistics sit directly in the participant here, without a nested "stats" object.
// Participants must again be players of this world.
ordered_json SGPSummaryRecord(const SimWorld& w, const SimGame& g) {
  ordered_json parts = ordered_json::array();
  for (size_t i = 0; i < g.participants.size(); ++i) {
    const SimParticipant& sp = g.participants[i];
    const SimPlayer* pl = w.Player(sp.puuid);
    parts.push_back({{"participantId", int(i) + 1},
                     {"teamId", sp.teamId},
                     {"championId", sp.championId},
                     {"puuid", sp.puuid},
                     {"riotIdGameName", pl->gameName},
                     {"riotIdTagline", pl->tagLine},
                     {"teamPosition", g.mapId == 11 ? kPositions[i % 5] : ""},
                     {"summoner1Id", 4},
                     {"summoner2Id", 14},
                     {"win", Won(g, sp)},
                     {"playerSubteamId", sp.subteamId},
                     {"subteamPlacement", sp.placement},
                     {"kills", sp.kills},
                     {"deaths", sp.deaths},
                     {"assists", sp.assists},
                     {"goldEarned", sp.gold},
                     {"totalDamageDealtToChampions", sp.damage},
                     {"totalMinionsKilled", sp.minions},
                     {"neutralMinionsKilled", sp.jungle},
                     {"champLevel", sp.level},
                     {"visionScore", sp.vision},
                     {"item0", 3001 + int(i)},
                     {"item1", 3101},
                     {"item2", 1055},
                     {"item3", 0},
                     {"item4", 0},
                     {"item5", 0},
                     {"item6", 3340},
                     {"perks", SGPPerks(i)}});
  }
  return {{"metadata", Metadata(w, g, "summary")},
          {"json",
           {{"gameId", g.gameId},
            {"platformId", w.platform()},
            {"gameCreation", g.creationMs},
            {"gameDuration", g.durationSeconds},
            {"queueId", g.queueId},
            {"mapId", g.mapId},
            {"gameMode", ModeOf(g.queueId)},
            {"participants", parts},
            {"teams",
             {{{"teamId", 100}, {"win", g.winningTeam == 100}},
              {{"teamId", 200}, {"win", g.winningTeam == 200}}}}}}};
}

}  // namespace

// Both indices are included, so 0 to 19 asks for up to twenty games. A negative start counts as 0,
// and a range past the end gives an empty list. "gameCount" is the number on this page, not the
// player's total.
std::string SimWorld::ClientHistory(const std::string& puuid, int begIndex, int endIndex) const {
  // Written from each record's own text, built once per game (as the regional pages are): a
  // drive asks for the same pages hundreds of times, and rebuilding every record was a fifth
  // of a long test's processor time.
  const std::vector<int64_t> games = GamesOf(puuid);
  std::string list;
  size_t count = 0;
  for (int i = std::max(0, begIndex); i <= endIndex && i < int(games.size()); ++i) {
    if (count++ > 0) list += ',';
    // Each id from GamesOf has a game behind it: RecordGame adds id and game under one lock, and
    // generated games stay.
    list += clientRecordText(*Game(games[size_t(i)]));
  }
  return R"({"platformId":)" + ordered_json(platform_).dump() + R"(,"games":{"gameCount":)" +
         std::to_string(count) + R"(,"games":[)" + list + "]}}";
}

// Built afresh on each call, because the cached text has no teams. An unknown id gives an empty
// string, not JSON.
std::string SimWorld::ClientGame(int64_t gameId) const {
  const SimGame* g = Game(gameId);
  return g == nullptr ? std::string() : ClientRecord(*this, *g, true).dump();
}

std::string SimWorld::ClientTimeline(int64_t gameId) const {
  const SimGame* g = Game(gameId);
  if (g == nullptr) return {};
  return ordered_json{{"gameId", gameId}, {"frameInterval", 60000}, {"frames", Frames(*g)}}.dump();
}

std::string SimWorld::Summoner(const SimPlayer& p) const {
  return ordered_json{{"puuid", p.puuid},
                      {"gameName", p.gameName},
                      {"tagLine", p.tagLine},
                      {"riotIdGameName", p.gameName},
                      {"riotIdTagLine", p.tagLine},
                      {"summonerName", p.gameName},
                      {"displayName", p.gameName},
                      {"summonerLevel", p.summonerLevel},
                      {"privacy", p.privateProfile ? "PRIVATE" : "PUBLIC"},
                      {"profileIconId", p.profileIconId}}
      .dump();
}

namespace {

// The player's entries of both ranked queues; `regional` names divisions "rank" the way the
// regional service does, the client says "division". Each entry carries the season's highest
// tier and the previous season's highest and final tiers.
std::pair<ordered_json, ordered_json> RankedEntries(const SimPlayer& p, bool regional) {
  const char* division = regional ? "rank" : "division";
  auto entry = [&](const char* queue, const std::string& tier, const std::string& div, int lp,
                   int wins, int losses) {
    // The season's highest tier is simply the current one, and the previous season is the same for
    // every player.
    ordered_json e = {{"queueType", queue}, {"tier", tier}, {division, div},
                      {"leaguePoints", lp}, {"wins", wins}, {"losses", losses},
                      {"highestTier", tier}};
    e[regional ? "highestRank" : "highestDivision"] = div;
    e["previousSeasonHighestTier"] = "PLATINUM";
    e[regional ? "previousSeasonHighestRank" : "previousSeasonHighestDivision"] = "II";
    e["previousSeasonEndTier"] = "GOLD";
    e[regional ? "previousSeasonEndRank" : "previousSeasonEndDivision"] = "I";
    return e;
  };
  // Solo first, then flex; the callers unpack the pair by this order.
  return {entry("RANKED_SOLO_5x5", p.tier, p.division, p.leaguePoints, p.soloWins, p.soloLosses),
          entry("RANKED_FLEX_SR", p.flexTier, p.flexDivision, p.flexLeaguePoints, p.flexWins,
                p.flexLosses)};
}

}  // namespace

// Gives the same two entries twice, as an array and keyed by queue name.
std::string SimWorld::RankedStats(const SimPlayer& p) const {
  auto [solo, flex] = RankedEntries(p, false);
  return ordered_json{{"puuid", p.puuid},
                      {"queues", {solo, flex}},
                      {"queueMap", {{"RANKED_SOLO_5x5", solo}, {"RANKED_FLEX_SR", flex}}}}
      .dump();
}

// Listed by points, highest first, as addVariety sorted them.
std::string SimWorld::Masteries(const SimPlayer& p) const {
  ordered_json list = ordered_json::array();
  for (const SimMastery& m : p.masteries) {
    list.push_back({{"puuid", p.puuid},
                    {"championId", m.championId},
                    {"championLevel", m.championLevel},
                    {"championPoints", m.championPoints}});
  }
  return list.dump();
}

// The record is built outside the lock, so other threads can read the cache meanwhile. Two threads
// may build the same text; emplace keeps the first and both return that one. The returned string
// is copied while the lock is still held.
std::string SimWorld::clientRecordText(const SimGame& g) const {
  {
    std::lock_guard lock(recordsMu_);
    if (auto it = clientRecords_.find(g.gameId); it != clientRecords_.end()) return it->second;
  }
  std::string text = ClientRecord(*this, g, false).dump();
  std::lock_guard lock(recordsMu_);
  return clientRecords_.emplace(g.gameId, std::move(text)).first->second;
}

// Works as clientRecordText does, with a map of its own because the shapes differ. RecordGame has
// to clear both.
std::string SimWorld::sgpRecordText(const SimGame& g) const {
  {
    std::lock_guard lock(recordsMu_);
    if (auto it = sgpRecords_.find(g.gameId); it != sgpRecords_.end()) return it->second;
  }
  std::string text = SGPSummaryRecord(*this, g).dump();
  std::lock_guard lock(recordsMu_);
  return sgpRecords_.emplace(g.gameId, std::move(text)).first->second;
}

std::string SimWorld::SGPHistoryPage(const std::string& puuid, int startIndex, int count,
                                     std::optional<int> queue) const {
  // The compact text of {"games": [records]}, written from each record's own text, which is
  // built once per game: the service's own work should not weigh on what a program measures.
  std::string out = R"({"games":[)";
  int seen = 0;
  int listed = 0;
  for (int64_t id : GamesOf(puuid)) {
    const SimGame* g = Game(id);
    // The filter comes before the count, so `startIndex` skips matching games only: with queue 450
    // and start 2, the first two games of queue 450 are passed over.
    if (queue && g->queueId != *queue) continue;
    if (seen++ < startIndex) continue;
    // A page holds at most twenty games, whatever `count` asks for; a count of zero or less gives
    // an empty list.
    if (listed >= std::min(count, 20)) break;
    if (listed++ > 0) out += ',';
    out += sgpRecordText(*g);
  }
  out += "]}";
  return out;
}

std::string SimWorld::SGPSummary(int64_t gameId) const {
  const SimGame* g = Game(gameId);
  return g == nullptr ? std::string() : sgpRecordText(*g);
}

// The participants list ties each puuid to the number that the frames and events use. An unknown
// id gives an empty string.
std::string SimWorld::SGPDetails(int64_t gameId) const {
  const SimGame* g = Game(gameId);
  if (g == nullptr) return {};
  ordered_json parts = ordered_json::array();
  for (size_t i = 0; i < g->participants.size(); ++i) {
    parts.push_back({{"participantId", int(i) + 1}, {"puuid", g->participants[i].puuid}});
  }
  return ordered_json{{"metadata", Metadata(*this, *g, "details")},
                      {"json",
                       {{"gameId", gameId},
                        {"frameInterval", 60000},
                        {"participants", parts},
                        {"frames", SGPFrames(*g)}}}}
      .dump();
}

// Shares its values with RankedStats, but with the regional key names and the current season for
// each queue.
std::string SimWorld::SGPRanked(const SimPlayer& p) const {
  auto [solo, flex] = RankedEntries(p, true);
  return ordered_json{{"puuid", p.puuid},
                      {"queues", {solo, flex}},
                      {"seasons",
                       {{"RANKED_SOLO_5x5", {{"currentSeasonId", kSimSeasonId}}},
                        {"RANKED_FLEX_SR", {{"currentSeasonId", kSimSeasonId}}}}}}
      .dump();
}

}  // namespace mq::testing
