// The regional history page mapping: a 20-record page of the regional service turned into
// the match model (ParseSGPHistory: checks, rewrite into the client's layout, the history
// parser on the parsed value), beside a plain nlohmann::json::parse of the same bytes. The
// mapping should cost no more than 1.8 times the plain parse; the ratio is printed at the end,
// with the project's own reader against the plain parse and the mapping against that reader.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_read.h"
#include "bench_support.h"
#include "core/sgp_parser.h"
#include "testing/sim_world.h"

namespace {

struct Page {
  std::string doc;
  std::string puuid;
  std::string platform;
};

// A full page of a player of the simulated world.
const Page& page() {
  static const Page p = [] {
    mq::testing::SimWorld world(7);
    for (const mq::testing::SimPlayer& player : world.players()) {
      if (player.games.size() >= 20) {
        return Page{world.SGPHistoryPage(player.puuid, 0, 20, std::nullopt), player.puuid,
                    world.platform()};
      }
    }
    return Page{};
  }();
  return p;
}

void BM_ParseSGPHistory(benchmark::State& state) {
  const Page& p = page();
  const mq::WallTime now{std::chrono::seconds(1767225600)};
  for (auto _ : state) {
    mq::core::ParsedHistory got = mq::core::ParseSGPHistory(p.doc, p.puuid, p.platform, now);
    if (got.history.matches.size() != 20) state.SkipWithError("mapping failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * 20);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.doc.size()));
}
BENCHMARK(BM_ParseSGPHistory);

void BM_NlohmannParseSGPPage(benchmark::State& state) {
  const Page& p = page();
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(p.doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetItemsProcessed(state.iterations() * 20);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.doc.size()));
}
BENCHMARK(BM_NlohmannParseSGPPage);

// The project's reader alone (UTF-8 and depth checks included), to see what it adds to the
// plain parse.
void BM_JsonParseSGPPage(benchmark::State& state) {
  const Page& p = page();
  for (auto _ : state) {
    mq::Result<mq::json::Value> j = mq::json::Parse(p.doc);
    if (!j.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(j);
  }
  state.SetItemsProcessed(state.iterations() * 20);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.doc.size()));
}
BENCHMARK(BM_JsonParseSGPPage);

}  // namespace

int main(int argc, char** argv) {
  mq::bench::TimesReporter reporter;
  if (!mq::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double mapped = reporter.time("BM_ParseSGPHistory");
  const double plain = reporter.time("BM_NlohmannParseSGPPage");
  if (mapped > 0 && plain > 0) {
    std::printf(
        "ParseSGPHistory / nlohmann::json::parse time ratio: %.2f (target <= 1.8; page %zu bytes, "
        "20 records)\n",
        mapped / plain, page().doc.size());
  }
  const double read = reporter.time("BM_JsonParseSGPPage");
  if (read > 0 && plain > 0) {
    std::printf("json::Parse / nlohmann::json::parse time ratio: %.2f\n", read / plain);
  }
  if (mapped > 0 && read > 0) {
    std::printf("ParseSGPHistory / json::Parse time ratio: %.2f\n", mapped / read);
  }
  return 0;
}
