// The analysis of ten players with 100 games each (the scouting reports with their per-queue
// analyses, then the team ratings and the brief over the ten rows), beside the history parse
// of the same games. The analysis runs under the engine's lock on every report the scouting
// worker builds, so it must stay a small fraction of reading the games. Prints the ratio of
// the two times at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_brief.h"
#include "analysis/player_analysis.h"
#include "analysis/scouting.h"
#include "analysis/team_rating.h"
#include "bench_support.h"
#include "core/history_parser.h"
#include "core/testdata/history_fixtures.h"

namespace {

using mq::core::testdata::kCanonicalHistory;
using mq::core::testdata::kCanonicalTarget;

constexpr int kPlayers = 10;
constexpr int kGames = 100;
constexpr int64_t kCutoffSeconds = 1767225600;
const mq::WallTime kCutoff{std::chrono::seconds(kCutoffSeconds)};
const mq::core::ScoutSeason kSeason{"S", kCutoff - std::chrono::hours(24 * 60),
                                    kCutoff + std::chrono::hours(24 * 60)};

// One history document per player: the canonical game repeated 100 times, seven hours apart
// (the last ones fall out of the 30-day window), over four queues of the rift, seven
// champions and two wins in three.
const std::vector<std::string>& documents() {
  static const std::vector<std::string> docs = [] {
    const nlohmann::json base = nlohmann::json::parse(kCanonicalHistory);
    const nlohmann::json game = base["games"]["games"][0];
    const int queues[] = {420, 440, 400, 430};
    const int champions[] = {103, 1, 4, 8, 13, 34, 61};
    std::vector<std::string> out;
    for (int p = 0; p < kPlayers; ++p) {
      nlohmann::json d = base;
      nlohmann::json list = nlohmann::json::array();
      for (int i = 0; i < kGames; ++i) {
        nlohmann::json g = game;
        g["gameId"] = 7200000001 + p * 1000 + i;
        g["gameCreation"] = (kCutoffSeconds - int64_t{7 * 3600} * i) * 1000;
        g["queueId"] = queues[(i + p) % 4];
        g["participants"][2]["championId"] = champions[(i * 3 + p) % 7];
        g["participants"][2]["stats"]["win"] = i % 3 != 0;
        list.push_back(std::move(g));
      }
      d["games"]["games"] = std::move(list);
      d["games"]["gameCount"] = kGames;
      out.push_back(d.dump());
    }
    return out;
  }();
  return docs;
}

std::vector<mq::core::Match> parse(const std::string& doc) {
  return mq::core::ParseHistory(doc, kCanonicalTarget, kCutoff).history.matches;
}

const std::vector<std::vector<mq::core::Match>>& histories() {
  static const std::vector<std::vector<mq::core::Match>> all = [] {
    std::vector<std::vector<mq::core::Match>> out;
    for (const std::string& doc : documents()) out.push_back(parse(doc));
    return out;
  }();
  return all;
}

void BM_ParseHistories(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& doc : documents()) {
      std::vector<mq::core::Match> matches = parse(doc);
      if (matches.size() != kGames) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(matches);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPlayers * kGames);
}
BENCHMARK(BM_ParseHistories);

void BM_ReportsAndRatings(benchmark::State& state) {
  const auto& all = histories();
  const std::vector<mq::core::ChampionMastery> masteries = {{103, 7, 250000}, {1, 5, 40000}};
  for (auto _ : state) {
    mq::core::Snapshot snap;
    snap.queueId = 420;
    snap.mapId = 11;
    snap.gameMode = "CLASSIC";
    snap.selfKey = "p0";
    for (int p = 0; p < kPlayers; ++p) {
      mq::core::Participant row = mq::core::NewParticipant();
      row.key = "p" + std::to_string(p);
      row.team = p < 5 ? "ally" : "enemy";
      row.identityState = "known";
      row.scout = std::make_shared<const mq::core::ScoutReport>(
          mq::analysis::BuildScoutReport(all[p], masteries, kSeason, kCutoff, true, true, true));
      snap.participants.push_back(std::move(row));
    }
    mq::analysis::ApplyTeamRatings(snap.participants, 420);
    mq::analysis::AnalysisBrief brief = mq::analysis::AnalysisBriefLines(snap, false);
    if (brief.rated != 4) state.SkipWithError("ratings missing");
    benchmark::DoNotOptimize(brief);
  }
  state.SetItemsProcessed(state.iterations() * kPlayers * kGames);
}
BENCHMARK(BM_ReportsAndRatings);

// One queue's analysis alone, for all ten players.
void BM_PlayerAnalysis(benchmark::State& state) {
  const auto& all = histories();
  for (auto _ : state) {
    for (const auto& matches : all) {
      auto a = mq::analysis::BuildPlayerAnalysis(matches, 420, kCutoff, true);
      benchmark::DoNotOptimize(a);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPlayers * kGames);
}
BENCHMARK(BM_PlayerAnalysis);

}  // namespace

int main(int argc, char** argv) {
  mq::bench::TimesReporter reporter;
  if (!mq::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double parse = reporter.time("BM_ParseHistories");
  const double reports = reporter.time("BM_ReportsAndRatings");
  if (parse > 0 && reports > 0) {
    std::printf(
        "reports and ratings / history parse time ratio: %.3f (%d players, %d games each)\n",
        reports / parse, kPlayers, kGames);
  }
  return 0;
}
