// Reading a public guide page of nearly 3 MiB (the most a page may be): parsing its flight
// payload and running the readers of a build page and of an augments page, beside a plain
// scan of the same bytes (counting line feeds), which is the least any reader must spend.
// Reports bytes per second, the peak of heap memory each iteration held, and at the end the
// ratio of the times.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_support.h"
#include "guides/flight.h"
#include "guides/page_readers.h"
#include "testing/sim_guide_pages.h"

// Heap accounting for the peak-memory counters: every allocation of the program goes through
// these, so one iteration's peak is what it held at most beyond what lived before it.
namespace {
std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

void noteAlloc(void* p) {
  if (p == nullptr) return;
  const size_t now = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  noteAlloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  gLive.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using Json = nlohmann::json;

const std::string kUrl = "https://site.test/zh-cn/lol/modes/arena/ahri/build";

// The simulated site's page content, then component records like the site's own (nested
// element trees with texts and pictures) until the page is just under 3 MiB.
const std::string& bigPage(std::string_view tab) {
  static std::map<std::string, std::string, std::less<>> pages;
  if (auto it = pages.find(tab); it != pages.end()) return it->second;
  std::string payload = mq::testing::SimGuidePages::MadeUpPayload("arena", tab);
  if (tab == "augments") payload = mq::testing::SimGuidePages::MadeUpPayload("aram-mayhem", tab);
  const size_t target = mq::guides::kMaxPageBytes - 64 * 1024;
  for (int id = 0x100;; ++id) {
    Json children = Json::array();
    for (int i = 0; i < 12; ++i) {
      children.push_back(Json::array(
          {"$",
           "div",
           std::to_string(i),
           {{"className", "flex gap-1"},
            {"children",
             Json::array({Json::array({"$", "img", nullptr, {{"alt", "装备"}, {"src", "/a.png"}}}),
                          "胜率 52.3% · 场次 1,204"})}}}));
    }
    char head[16];
    std::snprintf(head, sizeof head, "%x:", id);
    std::string line =
        head + Json::array({"$", "section", nullptr, {{"children", children}}}).dump() + "\n";
    // Page bytes grow a little more than the payload (escaping of quotes).
    if ((payload.size() + line.size()) * 1.2 > target) break;
    payload += line;
  }
  std::string html = mq::testing::FlightHtml(kUrl, mq::testing::PageTitle("15.24"), payload);
  return pages.emplace(std::string(tab), std::move(html)).first->second;
}

// Runs `body` once per iteration and reports the largest peak of heap bytes above the live
// bytes at the iteration's start.
template <class F>
void measured(benchmark::State& state, const std::string& page, F&& body) {
  size_t worst = 0;
  for (auto _ : state) {
    const size_t base = gLive.load();
    gPeak.store(base);
    body();
    worst = std::max(worst, gPeak.load() - base);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
  state.counters["page_MiB"] = static_cast<double>(page.size()) / (1024 * 1024);
  state.counters["peak_MiB"] = static_cast<double>(worst) / (1024 * 1024);
}

void BM_ReadBuildPage(benchmark::State& state) {
  const std::string& page = bigPage("build");
  measured(state, page, [&] {
    mq::Result<mq::guides::FlightPage> p = mq::guides::ParseFlight(page, kUrl);
    if (!p.ok()) {
      state.SkipWithError("parse failed");
      return;
    }
    mq::guides::PageBuilds builds = mq::guides::ReadBuilds(*p);
    auto tips = mq::guides::ReadArenaSynergies(*p);
    if (builds.sections.empty() || p->invalid) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(builds);
    benchmark::DoNotOptimize(tips);
  });
}
BENCHMARK(BM_ReadBuildPage)->Unit(benchmark::kMillisecond);

void BM_ReadAugmentPage(benchmark::State& state) {
  const std::string& page = bigPage("augments");
  measured(state, page, [&] {
    mq::Result<mq::guides::FlightPage> p = mq::guides::ParseFlight(page, kUrl);
    if (!p.ok()) {
      state.SkipWithError("parse failed");
      return;
    }
    auto augments = mq::guides::ReadAugments(*p);
    if (!augments.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(augments);
  });
}
BENCHMARK(BM_ReadAugmentPage)->Unit(benchmark::kMillisecond);

void BM_PlainScan(benchmark::State& state) {
  const std::string& page = bigPage("build");
  measured(state, page, [&] {
    const auto lines = std::count(page.begin(), page.end(), '\n');
    benchmark::DoNotOptimize(lines);
  });
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mq::bench::TimesReporter reporter;
  if (!mq::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double read = reporter.time("BM_ReadBuildPage");
  const double scan = reporter.time("BM_PlainScan");
  if (read > 0 && scan > 0) {
    std::printf("build page read / plain scan time ratio: %.1f (page %zu bytes)\n", read / scan,
                bigPage("build").size());
  }
  return 0;
}
