// Publishing one snapshot of a loaded game: ten players of the simulated world, each with the
// 20 newest parsed matches, a profile with ranks and masteries, and a scouting report built
// by the real analysis from their 100 newest games (the regional pages the scouting reads),
// with the team ratings over them. One iteration is what every publication costs the
// receiver's side: the copy rule (Clone) and the JSON text the shell sends to the page. The
// target is a median of 1 ms or less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/scouting.h"
#include "analysis/team_rating.h"
#include "bench_support.h"
#include "core/match_stats.h"
#include "core/sgp_parser.h"
#include "engine/publisher.h"
#include "testing/sim_world.h"

namespace {

constexpr int kPlayers = 10;
constexpr int kGames = 100;

// The world's players with the most games, newest first: every one has the 100 games.
std::vector<const mq::testing::SimPlayer*> busiest(const mq::testing::SimWorld& world) {
  std::vector<const mq::testing::SimPlayer*> out;
  for (const mq::testing::SimPlayer& p : world.players()) out.push_back(&p);
  std::stable_sort(out.begin(), out.end(), [&](const auto* a, const auto* b) {
    return world.GamesOf(a->puuid).size() > world.GamesOf(b->puuid).size();
  });
  out.resize(kPlayers);
  if (world.GamesOf(out.back()->puuid).size() < size_t(kGames)) {
    std::fprintf(stderr, "the world has fewer than %d players with %d games\n", kPlayers, kGames);
    std::abort();
  }
  return out;
}

mq::core::Participant loadedRow(const mq::testing::SimWorld& world, const mq::testing::SimPlayer& pl,
                                mq::WallTime now) {
  const mq::core::ScoutSeason season{"S", now - std::chrono::hours(24 * 120),
                                     now + std::chrono::hours(24 * 240)};
  std::vector<mq::core::Match> games;
  mq::core::HistoryResult newest;
  for (int start = 0; start < kGames; start += 20) {
    mq::core::ParsedHistory page = mq::core::ParseSGPHistory(
        world.SGPHistoryPage(pl.puuid, start, 20, std::nullopt), pl.puuid, world.platform(), now);
    if (!page.ok()) {
      std::fprintf(stderr, "a history page did not parse: %s\n", page.error.Text().c_str());
      std::abort();
    }
    if (start == 0) newest = page.history;
    games.insert(games.end(), page.history.matches.begin(), page.history.matches.end());
  }
  std::vector<mq::core::ChampionMastery> masteries;
  for (const mq::testing::SimMastery& m : pl.masteries) {
    masteries.push_back({m.championId, m.championLevel, m.championPoints});
  }
  auto profile = std::make_shared<mq::core::Profile>();
  profile->updatedAt = now;
  profile->privacyState = "public";
  profile->level = pl.summonerLevel;
  profile->profileIconId = pl.profileIconId;
  profile->rankState = "ready";
  profile->ranks.push_back({.queue = "RANKED_SOLO_5x5", .tier = pl.tier, .division = pl.division,
                            .lp = pl.leaguePoints, .wins = pl.soloWins, .losses = pl.soloLosses,
                            .source = "sgp"});
  profile->ranks.push_back({.queue = "RANKED_FLEX_SR", .tier = pl.flexTier,
                            .division = pl.flexDivision, .lp = pl.flexLeaguePoints,
                            .wins = pl.flexWins, .losses = pl.flexLosses, .source = "sgp"});
  profile->masteries = masteries;
  const bool complete30 = !games.empty() && games.back().playedAt &&
                          *games.back().playedAt < now - std::chrono::hours(24 * 30);
  auto report = std::make_shared<mq::core::ScoutReport>(
      mq::analysis::BuildScoutReport(games, masteries, season, now, false, true, complete30));
  report->state = "ready";
  report->fetchedAt = now;
  report->read = int(games.size());
  report->pagesRead = kGames / 20;

  mq::core::Participant p = mq::core::NewParticipant();
  p.puuid = p.key = pl.puuid;
  p.displayName = pl.gameName + "#" + pl.tagLine;
  p.identityState = "known";
  p.connectionId = 1;
  mq::core::ApplyHistory(p, newest, now);
  p.profile = profile;
  p.scout = report;
  return p;
}

mq::core::Snapshot loadedSnapshot(mq::WallTime) {
  static const mq::core::Snapshot built = [] {
    const mq::testing::SimWorld world(7);
    // The world's own "now", so that its games fall in the windows the analysis reads.
    const mq::WallTime now{std::chrono::seconds(1767225600)};
    mq::core::Snapshot s = mq::core::NewSnapshot(now);
    s.connected = true;
    s.connectionId = 1;
    s.stage = "in-game";
    s.phase = "InProgress";
    s.gameId = 7200000001;
    s.queueId = 420;
    s.mapId = 11;
    s.gameMode = "CLASSIC";
    int i = 0;
    for (const mq::testing::SimPlayer* pl : busiest(world)) {
      mq::core::Participant p = loadedRow(world, *pl, now);
      p.team = i++ < 5 ? "ally" : "enemy";
      s.participants.push_back(std::move(p));
    }
    s.selfKey = s.participants[0].key;
    mq::analysis::ApplyTeamRatings(s.participants, 420);
    return s;
  }();
  return built;
}

void BM_PublishLoadedSnapshot(benchmark::State& state) {
  const mq::WallTime now = std::chrono::system_clock::now();
  const mq::core::Snapshot live = loadedSnapshot(now);
  size_t bytes = 0;
  for (auto _ : state) {
    mq::core::Snapshot copy = mq::engine::Clone(live, now);
    std::string text = mq::core::ToJsonText(copy);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_PublishLoadedSnapshot);

// The parts of one publication, to see where its time goes.
void BM_CloneOnly(benchmark::State& state) {
  const mq::WallTime now = std::chrono::system_clock::now();
  const mq::core::Snapshot live = loadedSnapshot(now);
  for (auto _ : state) benchmark::DoNotOptimize(mq::engine::Clone(live, now));
}
BENCHMARK(BM_CloneOnly);

void BM_ToJsonTextOnly(benchmark::State& state) {
  const mq::WallTime now = std::chrono::system_clock::now();
  const mq::core::Snapshot live = loadedSnapshot(now);
  for (auto _ : state) benchmark::DoNotOptimize(mq::core::ToJsonText(live));
}
BENCHMARK(BM_ToJsonTextOnly);

// The same text through the tree (ToJson, then dump), for comparison.
void BM_TreeThenDump(benchmark::State& state) {
  const mq::WallTime now = std::chrono::system_clock::now();
  const mq::core::Snapshot live = loadedSnapshot(now);
  for (auto _ : state) benchmark::DoNotOptimize(mq::core::ToJson(live).dump());
}
BENCHMARK(BM_TreeThenDump);

// The median of single publications, timed one by one.
double medianMs(int runs) {
  const mq::WallTime now = std::chrono::system_clock::now();
  const mq::core::Snapshot live = loadedSnapshot(now);
  std::vector<double> ms;
  ms.reserve(size_t(runs));
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::string text = mq::core::ToJsonText(mq::engine::Clone(live, now));
    benchmark::DoNotOptimize(text);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  mq::bench::TimesReporter reporter;
  if (!mq::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  std::printf("publication median %.3f ms over 1000 single publications (target 1 ms or less)\n",
              medianMs(1000));
  return 0;
}
