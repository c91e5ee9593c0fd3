// The client history parser on a 20-game document (the most the client's list returns),
// beside a plain nlohmann::json::parse of the same bytes: the parser's own cost is what it
// spends beyond reading the JSON. Reports matches per second and bytes per second, and at the
// end the ratio of the two times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/history_parser.h"
#include "core/testdata/history_fixtures.h"

namespace {

using mq::core::testdata::kCanonicalHistory;
using mq::core::testdata::kCanonicalTarget;

constexpr int kGames = 20;

// Twenty copies of the canonical game, one hour apart, with their own game ids.
const std::string& twentyGames() {
  static const std::string doc = [] {
    nlohmann::json d = nlohmann::json::parse(kCanonicalHistory);
    const nlohmann::json game = d["games"]["games"][0];
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < kGames; ++i) {
      nlohmann::json g = game;
      g["gameId"] = 7200000001 + i;
      g["gameCreation"] = 1700000000000 - int64_t{3600000} * i;
      list.push_back(std::move(g));
    }
    d["games"]["games"] = std::move(list);
    d["games"]["gameCount"] = kGames;
    return d.dump();
  }();
  return doc;
}

void BM_ParseHistory(benchmark::State& state) {
  const std::string& doc = twentyGames();
  const mq::WallTime now{std::chrono::seconds(1767225600)};
  for (auto _ : state) {
    mq::core::ParsedHistory got = mq::core::ParseHistory(doc, kCanonicalTarget, now);
    if (got.history.matches.size() != kGames) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * kGames);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseHistory);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = twentyGames();
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetItemsProcessed(state.iterations() * kGames);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace

int main(int argc, char** argv) {
  mq::bench::TimesReporter reporter;
  if (!mq::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double parse = reporter.time("BM_ParseHistory");
  const double plain = reporter.time("BM_NlohmannParse");
  if (parse > 0 && plain > 0) {
    std::printf(
        "ParseHistory / nlohmann::json::parse time ratio: %.2f (document %zu bytes, %d games)\n",
        parse / plain, twentyGames().size(), kGames);
  }
  return 0;
}
