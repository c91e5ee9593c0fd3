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

#include "bench_support.h"
#include "engine/publisher.h"
#include "loaded_snapshot.h"

namespace {

mq::core::Snapshot loadedSnapshot(mq::WallTime) { return mq::bench::LoadedSnapshot(); }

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
