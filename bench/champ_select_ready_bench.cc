// From the champ-select phase event to every ally's first history and profile in the
// snapshot, through the real engine (real discovery, the client-backed source, the pre-game
// preparation) against the simulated client and a regional service whose every answer waits
// a fixed latency. The bound is the requests that really stand on the path times the latency:
// of the allies' first history pages and ranked reads answered within the window, the longest
// chain in which each request waited for the one before (SequentialRequests). A first page is
// one shared load that roster scouting's own readers may have started outside the request
// slot, so the count is read off the run, not assumed; at 400 ms it is two history rounds and
// then the four ranked reads one after another through the slot (6). The local client answers
// at once. The target is a ratio of 1.1 or less.
//
// Real time, not the fake clock: on the fake clock only the injected delays would pass and
// the engine's own work (TLS, parsing, locking, publication) would cost nothing, so the ratio
// would say nothing about the overhead it is meant to show.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "bench_support.h"
#include "core/identity.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/sim_discoverer_test_support.h"
#include "testing/certificates.h"
#include "testing/query.h"
#include "testing/request_path.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace {

using Steady = std::chrono::steady_clock;

bool Ready(const mq::core::Participant& p) {
  return (p.historyState == mq::core::kHistoryReady || p.historyState == mq::core::kHistoryEmpty) &&
         p.profile != nullptr;
}

// Every row of known identity (the allies: enemies are hidden in champ select) is ready.
bool AlliesReady(const mq::core::Snapshot& s, std::string_view stage) {
  if (s.stage != stage) return false;
  size_t known = 0;
  for (const mq::core::Participant& p : s.participants) {
    if (!mq::core::IsKnownPUUID(p.puuid)) continue;
    ++known;
    if (!Ready(p)) return false;
  }
  return known > 0;
}

class Watch {
 public:
  // `atReady` runs once, at the moment the allies are first seen ready.
  explicit Watch(std::function<void()> atReady) : atReady_(std::move(atReady)) {}
  void Publish(const mq::core::Snapshot& s) {
    std::lock_guard lk(mu_);
    if (!shownAt_ && s.stage == "preparing") shownAt_ = Steady::now();
    if (!readyAt_ && AlliesReady(s, "preparing")) {
      readyAt_ = Steady::now();
      atReady_();
    }
    last_ = s;
    cv_.notify_all();
  }
  template <typename Pred>
  std::optional<mq::core::Snapshot> WaitFor(Pred pred) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(60), [&] { return last_ && pred(*last_); })) {
      return std::nullopt;
    }
    return last_;
  }
  std::optional<Steady::time_point> ReadyAt() {
    std::lock_guard lk(mu_);
    return readyAt_;
  }
  // The first champ-select snapshot.
  std::optional<Steady::time_point> ShownAt() {
    std::lock_guard lk(mu_);
    return shownAt_;
  }

 private:
  std::function<void()> atReady_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<mq::core::Snapshot> last_;
  std::optional<Steady::time_point> readyAt_;
  std::optional<Steady::time_point> shownAt_;
};

std::filesystem::path TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mq-ready-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

void BM_ChampSelectReady(benchmark::State& state) {
  const std::chrono::milliseconds latency(state.range(0));
  double ratioSum = 0, boundSum = 0, requestSum = 0, shownSum = 0, localSum = 0, pathSum = 0;
  for (auto _ : state) {
    const std::filesystem::path dir = TempDir();
    auto clock = mq::RealClock();
    auto world = std::make_shared<mq::testing::SimWorld>(41);
    // The simulated service writes each game's record once; writing them all before the run
    // keeps the simulator's own work out of the window that is timed.
    for (const mq::testing::SimPlayer& p : world->players()) {
      (void)world->SGPHistoryPage(p.puuid, 0, 20, std::nullopt);
    }
    auto sim = mq::testing::SimClient::Start(
        {.world = world,
         .clock = clock,
         .actionDelay = std::chrono::milliseconds(1),
         .lockfile = dir / "lockfile",
         .regionalOrigin = "https://hn1" + std::string(mq::testing::kSimRegionalSuffix) + ":21019",
         .recordRequests = true});
    mq::testing::SimTokens* tokens = &sim->tokens();
    auto regional = mq::testing::SimRegional::Start(
        {.world = world,
         .tokenValid = [tokens](const std::string& t,
                                mq::testing::SimTokenKind k) { return tokens->Valid(t, k); },
         .hostSuffix = std::string(mq::testing::kSimRegionalSuffix),
         .currentGame = {},
         .runningGame = {}});
    regional->SetLatency(latency);
    mq::source::RegionalOptions options;
    options.hostSuffix = std::string(mq::testing::kSimRegionalSuffix);
    options.trust = mq::TrustAnchor::PemText(mq::testing::SharedPki().root.RootPem());
    options.connectTo = regional->Connect();

    std::atomic<int> requestsAtReady{0};
    mq::testing::SimRegional* service = regional.get();
    Watch watch([&requestsAtReady, service] {
      requestsAtReady = service->Requests("history") + service->Requests("rank");
    });
    mq::engine::Engine engine(mq::engine::LockfileDiscoverer((dir / "lockfile").string(), options),
                              [&watch](const mq::core::Snapshot& s) { watch.Publish(s); },
                              {.clock = clock, .controllers = {}});
    mq::CancelableContext root = mq::WithCancel(mq::Context::Background(clock));
    std::thread loop([&] { engine.Run(root.ctx); });

    // The lobby (the user alone) is prepared first, so the slot is free when champ select opens.
    bool ok = watch.WaitFor([](const mq::core::Snapshot& s) { return AlliesReady(s, "party"); })
                  .has_value();
    while (ok && engine.core().preparation.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sim->StepTo("ReadyCheck");
    ok = ok && watch.WaitFor([](const mq::core::Snapshot& s) { return s.phase == "ReadyCheck"; })
                   .has_value();
    const int histories = regional->Requests("history");
    const int ranks = regional->Requests("rank");
    const size_t local = sim->server().Requests().size();

    const Steady::time_point start = Steady::now();
    sim->StepTo("ChampSelect");
    std::optional<mq::core::Snapshot> ready =
        watch.WaitFor([](const mq::core::Snapshot& s) { return AlliesReady(s, "preparing"); });
    std::optional<Steady::time_point> at = watch.ReadyAt();
    std::optional<Steady::time_point> shown = watch.ShownAt();
    const size_t localAfter = sim->server().Requests().size();
    root.cancel();
    loop.join();
    sim->Exit();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ok || !ready || !at || !shown) {
      state.SkipWithError("champ select never became ready");
      return;
    }

    // The allies the lobby did not know: their first history pages and their ranked reads.
    std::vector<std::string> newcomers;
    for (const mq::core::Participant& p : ready->participants) {
      if (mq::core::IsKnownPUUID(p.puuid) && p.puuid != ready->selfKey) {
        newcomers.push_back(p.puuid);
      }
    }
    auto onPath = [&newcomers](const mq::testing::RequestSpan& r) {
      const bool ally = std::any_of(newcomers.begin(), newcomers.end(), [&](const std::string& p) {
        return r.path.find(p) != std::string::npos;
      });
      const bool firstPage =
          r.family == "history" && mq::testing::QueryInt(r.query, "startIndex", 0) == 0;
      return ally && (firstPage || r.family == "rank");
    };
    const int path = mq::testing::SequentialRequests(
        mq::testing::SpansWithin(regional->Spans(), start, *at, onPath));
    const double bound = std::chrono::duration<double>(latency).count() * double(path);
    const double took = std::chrono::duration<double>(*at - start).count();
    state.SetIterationTime(took);
    ratioSum += bound > 0 ? took / bound : 0;
    shownSum += std::chrono::duration<double>(*shown - start).count();
    // From the phase event to just after the allies were ready: the poll and champ-select
    // refresh reads are in it too.
    localSum += double(localAfter - local);
    boundSum += bound;
    requestSum += requestsAtReady - histories - ranks;
    pathSum += path;
  }
  const double n = double(state.iterations());
  state.counters["bound_ms"] = boundSum / n * 1000;
  state.counters["ratio"] = ratioSum / n;
  // Regional history and ranked requests from the phase event to the ready moment, and those
  // of them that stand one after another on the path.
  state.counters["regional_requests"] = requestSum / n;
  state.counters["path_requests"] = pathSum / n;
  // From the phase event to the first champ-select snapshot (the poll that reads the roster).
  state.counters["shown_ms"] = shownSum / n * 1000;
  state.counters["client_requests"] = localSum / n;
}

BENCHMARK(BM_ChampSelectReady)
    ->Arg(0)
    ->Arg(100)
    ->Arg(400)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
