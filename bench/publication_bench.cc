// Publishing one snapshot of a loaded game: ten players with 20 parsed matches each, a
// profile with ranks and masteries and a scouting report with its queues and champions. One
// iteration is what every publication costs the receiver's side: the copy rule (Clone) and
// the JSON text the shell sends to the page. The target is a median of 1 ms or less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench_support.h"
#include "core/history_parser.h"
#include "core/match_stats.h"
#include "core/testdata/history_fixtures.h"
#include "engine/publisher.h"

namespace {

using mq::core::testdata::kCanonicalHistory;
using mq::core::testdata::kCanonicalTarget;

std::string twentyGames() {
  nlohmann::json d = nlohmann::json::parse(kCanonicalHistory);
  const nlohmann::json game = d["games"]["games"][0];
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    nlohmann::json g = game;
    g["gameId"] = 7200000001 + i;
    g["gameCreation"] = 1700000000000 - int64_t{3600000} * i;
    list.push_back(std::move(g));
  }
  d["games"]["games"] = std::move(list);
  d["games"]["gameCount"] = 20;
  return d.dump();
}

mq::core::Snapshot loadedSnapshot(mq::WallTime now) {
  const std::string doc = twentyGames();
  mq::core::ParsedHistory parsed = mq::core::ParseHistory(doc, kCanonicalTarget, now);
  auto profile = std::make_shared<mq::core::Profile>();
  profile->updatedAt = now;
  profile->privacyState = "public";
  profile->level = 312;
  profile->profileIconId = 4568;
  profile->rankState = "ready";
  for (const char* q : {"RANKED_SOLO_5x5", "RANKED_FLEX_SR"}) {
    mq::core::Rank r;
    r.queue = q;
    r.tier = "GOLD";
    r.division = "II";
    r.lp = 57;
    r.wins = 120;
    r.losses = 98;
    r.source = "sgp";
    profile->ranks.push_back(r);
  }
  profile->masteries = std::vector<mq::core::ChampionMastery>(10);
  auto report = std::make_shared<mq::core::ScoutReport>();
  report->state = "ready";
  report->fetchedAt = now;
  report->read = 100;
  for (int q : {420, 440, 450, 430}) {
    mq::core::ScoutQueue sq;
    sq.queueId = q;
    report->queues.push_back(sq);
  }
  for (int c = 1; c <= 20; ++c) {
    mq::core::ScoutChampion ch;
    ch.championId = c;
    ch.games = c;
    report->champions.push_back(ch);
  }

  mq::core::Snapshot s = mq::core::NewSnapshot(now);
  s.connected = true;
  s.connectionId = 1;
  s.stage = "in-game";
  s.phase = "InProgress";
  s.gameId = 7200000001;
  for (int i = 0; i < 10; ++i) {
    mq::core::Participant p = mq::core::NewParticipant();
    p.puuid = p.key = "puuid-" + std::to_string(i);
    p.displayName = "Player" + std::to_string(i) + "#CN1";
    p.team = i < 5 ? "ally" : "enemy";
    p.identityState = "known";
    p.connectionId = 1;
    mq::core::ApplyHistory(p, parsed.history, now);
    p.profile = profile;
    p.scout = report;
    s.participants.push_back(std::move(p));
  }
  return s;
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
