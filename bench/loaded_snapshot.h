// A snapshot of a loaded game for the benchmarks: ten players of the simulated world, each with
// the 20 newest parsed matches, a profile with ranks and masteries, and a scouting report built
// by the real analysis from their 100 newest games (the regional pages the scouting reads),
// with the team ratings over them.
//
// Thread-safety: LoadedSnapshot builds its record once; later calls share it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analysis/scouting.h"
#include "analysis/team_rating.h"
#include "core/match_stats.h"
#include "core/session.h"
#include "core/sgp_parser.h"
#include "testing/sim_world.h"

namespace mq::bench {

inline constexpr int kLoadedPlayers = 10;
inline constexpr int kLoadedGames = 100;

// The world's own "now", so that its games fall in the windows the analysis reads.
inline const WallTime kWorldNow{std::chrono::seconds(1767225600)};

// The world's players with the most games, newest first: every one has the 100 games.
inline std::vector<const testing::SimPlayer*> BusiestPlayers(const testing::SimWorld& world) {
  std::vector<const testing::SimPlayer*> out;
  for (const testing::SimPlayer& p : world.players()) out.push_back(&p);
  std::stable_sort(out.begin(), out.end(), [&](const auto* a, const auto* b) {
    return world.GamesOf(a->puuid).size() > world.GamesOf(b->puuid).size();
  });
  out.resize(kLoadedPlayers);
  if (world.GamesOf(out.back()->puuid).size() < size_t(kLoadedGames)) {
    std::fprintf(stderr, "the world has fewer than %d players with %d games\n", kLoadedPlayers,
                 kLoadedGames);
    std::abort();
  }
  return out;
}

inline core::Participant LoadedRow(const testing::SimWorld& world, const testing::SimPlayer& pl,
                                   WallTime now) {
  const core::ScoutSeason season{"S", now - std::chrono::hours(24 * 120),
                                 now + std::chrono::hours(24 * 240)};
  std::vector<core::Match> games;
  core::HistoryResult newest;
  for (int start = 0; start < kLoadedGames; start += 20) {
    core::ParsedHistory page = core::ParseSGPHistory(
        world.SGPHistoryPage(pl.puuid, start, 20, std::nullopt), pl.puuid, world.platform(), now);
    if (!page.ok()) {
      std::fprintf(stderr, "a history page did not parse: %s\n", page.error.Text().c_str());
      std::abort();
    }
    if (start == 0) newest = page.history;
    games.insert(games.end(), page.history.matches.begin(), page.history.matches.end());
  }
  std::vector<core::ChampionMastery> masteries;
  for (const testing::SimMastery& m : pl.masteries) {
    masteries.push_back({m.championId, m.championLevel, m.championPoints});
  }
  auto profile = std::make_shared<core::Profile>();
  profile->updatedAt = now;
  profile->privacyState = "public";
  profile->level = pl.summonerLevel;
  profile->profileIconId = pl.profileIconId;
  profile->rankState = "ready";
  profile->ranks.push_back({.queue = "RANKED_SOLO_5x5",
                            .tier = pl.tier,
                            .division = pl.division,
                            .lp = pl.leaguePoints,
                            .wins = pl.soloWins,
                            .losses = pl.soloLosses,
                            .source = "sgp"});
  profile->ranks.push_back({.queue = "RANKED_FLEX_SR",
                            .tier = pl.flexTier,
                            .division = pl.flexDivision,
                            .lp = pl.flexLeaguePoints,
                            .wins = pl.flexWins,
                            .losses = pl.flexLosses,
                            .source = "sgp"});
  profile->masteries = masteries;
  const bool complete30 = !games.empty() && games.back().playedAt &&
                          *games.back().playedAt < now - std::chrono::hours(24 * 30);
  auto report = std::make_shared<core::ScoutReport>(
      analysis::BuildScoutReport(games, masteries, season, now, false, true, complete30));
  report->state = "ready";
  report->fetchedAt = now;
  report->read = int(games.size());
  report->pagesRead = kLoadedGames / 20;

  core::Participant p = core::NewParticipant();
  p.puuid = p.key = pl.puuid;
  p.displayName = pl.gameName + "#" + pl.tagLine;
  p.identityState = "known";
  p.connectionId = 1;
  core::ApplyHistory(p, newest, now);
  p.profile = profile;
  p.scout = report;
  return p;
}

// The loaded game in progress.
inline const core::Snapshot& LoadedSnapshot() {
  static const core::Snapshot built = [] {
    const testing::SimWorld world(7);
    core::Snapshot s = core::NewSnapshot(kWorldNow);
    s.connected = true;
    s.connectionId = 1;
    s.stage = "in-game";
    s.phase = "InProgress";
    s.gameId = 7200000001;
    s.queueId = 420;
    s.mapId = 11;
    s.gameMode = "CLASSIC";
    int i = 0;
    for (const testing::SimPlayer* pl : BusiestPlayers(world)) {
      core::Participant p = LoadedRow(world, *pl, kWorldNow);
      p.team = i++ < 5 ? "ally" : "enemy";
      s.participants.push_back(std::move(p));
    }
    s.selfKey = s.participants[0].key;
    analysis::ApplyTeamRatings(s.participants, 420);
    return s;
  }();
  return built;
}

}  // namespace mq::bench
