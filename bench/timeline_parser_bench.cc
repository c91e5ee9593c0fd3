// Time and peak heap of the timeline parser on a maximal timeline (720 frames of 10 players,
// 20,000 kept events) and of the regional history parser on a 20-record page, each beside a
// plain nlohmann::json::parse of the same bytes. The table printed at the end gives both ratios.
//
// Peak heap is measured by counting operator new/delete in this program: the highest number of
// live bytes during one parse, minus what was live before it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_support.h"
#include "core/sgp_parser.h"
#include "core/testdata/limit_documents.h"
#include "core/timeline_parser.h"

namespace {

std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

void noteAlloc(std::size_t n) {
  long long now = gLive.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Sized deallocation carries the size; the unsized forms keep it in a header word.
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  noteAlloc(n);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  gLive.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using mq::core::testdata::kGeneratedGameId;

const std::string& maximalTimeline() {
  static const std::string doc = mq::core::testdata::TimelineDocument(720, 20000);
  return doc;
}

const std::string& regionalPage() {
  static const std::string doc = mq::core::testdata::SgpHistoryPage(20, "puuid-03");
  return doc;
}

mq::core::MatchDetail tenPlayers() {
  mq::core::MatchDetail d;
  d.gameId = kGeneratedGameId;
  for (int i = 1; i <= 10; ++i) {
    mq::core::MatchPlayer p;
    p.participantId = i;
    p.teamId = i <= 5 ? 100 : 200;
    p.target = i == 3;
    d.players.push_back(p);
  }
  return d;
}

// Peak live heap of one call of f, in bytes above what was live before.
template <class F>
long long peakOf(F&& f) {
  long long before = gLive.load();
  gPeak.store(before);
  f();
  return gPeak.load() - before;
}

std::map<std::string, double> gPeakBytes;

template <class F>
void run(benchmark::State& state, const char* name, const std::string& bytes, F&& parse) {
  long long peak = peakOf([&] { parse(); });
  gPeakBytes[name] = static_cast<double>(peak);
  for (auto _ : state) parse();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["doc_MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}

void BM_TimelineParser(benchmark::State& state) {
  static constexpr const char* kName = "BM_TimelineParser";
  const std::string& doc = maximalTimeline();
  mq::core::MatchDetail detail = tenPlayers();
  run(state, kName, doc, [&] {
    auto r = mq::core::ParseMatchTimeline(doc, detail);
    if (!r.ok() || r->events.size() != 20000) state.SkipWithError("timeline did not parse");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_TimelineParser)->Unit(benchmark::kMillisecond);

void BM_TimelinePlainJson(benchmark::State& state) {
  static constexpr const char* kName = "BM_TimelinePlainJson";
  const std::string& doc = maximalTimeline();
  run(state, kName, doc, [&] { benchmark::DoNotOptimize(nlohmann::json::parse(doc)); });
}
BENCHMARK(BM_TimelinePlainJson)->Unit(benchmark::kMillisecond);

void BM_RegionalPageParser(benchmark::State& state) {
  static constexpr const char* kName = "BM_RegionalPageParser";
  const std::string& doc = regionalPage();
  run(state, kName, doc, [&] {
    auto r = mq::core::ParseSGPHistory(doc, "puuid-03", mq::core::testdata::kGeneratedPlatform);
    if (!r.ok() || r.history.matches.size() != 20) state.SkipWithError("page did not parse");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_RegionalPageParser)->Unit(benchmark::kMillisecond);

void BM_RegionalPagePlainJson(benchmark::State& state) {
  static constexpr const char* kName = "BM_RegionalPagePlainJson";
  const std::string& doc = regionalPage();
  run(state, kName, doc, [&] { benchmark::DoNotOptimize(nlohmann::json::parse(doc)); });
}
BENCHMARK(BM_RegionalPagePlainJson)->Unit(benchmark::kMillisecond);

// Each parser's time and peak heap over the plain parse's.
void printRatio(const mq::bench::TimesReporter& reporter, const char* what,
                const std::string& parser, const std::string& plain) {
  const double parserTime = reporter.time(parser);
  const double plainTime = reporter.time(plain);
  if (parserTime <= 0 || plainTime <= 0) return;
  std::printf("%-40s time x%.2f  peak heap x%.2f of nlohmann::json::parse\n", what,
              parserTime / plainTime, gPeakBytes[parser] / gPeakBytes[plain]);
}

}  // namespace

int main(int argc, char** argv) {
  mq::bench::TimesReporter reporter;
  if (!mq::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  printRatio(reporter, "timeline (720 frames, 20000 events)", "BM_TimelineParser",
             "BM_TimelinePlainJson");
  printRatio(reporter, "regional page (20 records)", "BM_RegionalPageParser",
             "BM_RegionalPagePlainJson");
  return 0;
}
