// enginewatch: runs the real engine against whatever client discovery finds and prints every
// published snapshot as one JSON line, until interrupted. A developer's tool, like simclient.
//
// Usage: MARROWQUILL_LOCKFILE=<lockfile> enginewatch [--root <pem file>]
//          [--regional-suffix <suffix> --regional-connect <host> <port> <to host> <to port>]
//          [--brief]
//   --root              trust this PEM root for the local API instead of the built-in
//                       publisher root (the test root simclient prints); only this tool takes it.
//   --regional-suffix   accept regional origins under this suffix and trust the --root for
//                       them; --regional-connect reaches such a host:port on another address
//                       (what simclient prints as "regional-connect").
//   --brief             the team brief is on (audience "team", the user's own row included).
//
// On exit it prints one line to stderr with the publication counters, the peak resident
// memory and the processor time of this process, and one line per stage the snapshots went
// through with the processor time and the wall time spent in it.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/task_group.h"
#include "core/session.h"
#include "engine/automation.h"
#include "engine/engine.h"
#include "lcu/discovery.h"
#include "source/tencent_lcu.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
extern "C" void onSignal(int) { gStop = 1; }

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor and wall time per stage of the published snapshots.
class StageTimes {
 public:
  void Enter(const std::string& stage) {
    std::lock_guard lk(mu_);
    if (stage == current_) return;
    closeLocked();
    current_ = stage;
  }
  void Print() {
    std::lock_guard lk(mu_);
    closeLocked();
    current_.clear();
    for (const auto& [stage, t] : totals_) {
      std::fprintf(stderr, "stage %s cpu_s=%.3f wall_s=%.3f core_pct=%.3f\n", stage.c_str(), t.cpu,
                   t.wall, t.wall > 0 ? 100.0 * t.cpu / t.wall : 0.0);
    }
  }

 private:
  struct Total {
    double cpu = 0, wall = 0;
  };
  void closeLocked() {
    const double cpu = cpuSeconds();
    const auto now = std::chrono::steady_clock::now();
    if (!current_.empty()) {
      Total& t = totals_[current_];
      t.cpu += cpu - cpu_;
      t.wall += std::chrono::duration<double>(now - since_).count();
    }
    cpu_ = cpu;
    since_ = now;
  }
  std::mutex mu_;
  std::string current_;
  double cpu_ = 0;
  std::chrono::steady_clock::time_point since_;
  std::map<std::string, Total> totals_;
};

}  // namespace

int main(int argc, char** argv) {
  mq::lcu::DiscoveryOptions options;
  std::optional<mq::source::RegionalOptions> regional;
  bool brief = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      auto pem = readFile(argv[++i]);
      if (!pem) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 2;
      }
      options.trustAnchorPem = *pem;
    } else if (arg == "--regional-suffix" && i + 1 < argc) {
      if (!regional) regional.emplace();
      regional->hostSuffix = argv[++i];
    } else if (arg == "--regional-connect" && i + 4 < argc) {
      if (!regional) regional.emplace();
      mq::ConnectTo c;
      c.host = argv[++i];
      c.port = std::atoi(argv[++i]);
      c.connectHost = argv[++i];
      c.connectPort = std::atoi(argv[++i]);
      regional->connectTo.push_back(c);
    } else if (arg == "--brief") {
      brief = true;
    } else {
      std::fprintf(stderr,
                   "usage: enginewatch [--root <pem file>] [--regional-suffix <suffix>] "
                   "[--regional-connect <host> <port> <to host> <to port>] [--brief]\n");
      return 2;
    }
  }
  if (regional) {
    if (!options.trustAnchorPem) {
      std::fprintf(stderr, "enginewatch: --regional-suffix needs --root\n");
      return 2;
    }
    regional->trust = mq::TrustAnchor::PemText(*options.trustAnchorPem);
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  mq::engine::Discoverer discover =
      [options, regional]() -> mq::Result<std::shared_ptr<mq::source::Source>> {
    if (regional) {
      auto client = mq::lcu::Discover(options);
      if (!client.ok()) return client.error();
      return std::shared_ptr<mq::source::Source>(
          std::make_shared<mq::source::TencentLCU>(std::move(*client), *regional));
    }
    auto found = mq::source::DiscoverTencent(options);
    if (!found.ok()) return found.error();
    return std::shared_ptr<mq::source::Source>(std::move(*found));
  };
  StageTimes stages;
  auto print = [&stages](const mq::core::Snapshot& s) {
    stages.Enter(s.stage);
    std::string line = mq::core::ToJsonText(s);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  mq::engine::EngineOptions engineOptions;
  if (brief) {
    engineOptions.controllers.brief = std::make_shared<mq::engine::TeamBrief>(mq::RealClock());
  }
  mq::engine::Engine engine(discover, print, std::move(engineOptions));
  if (brief) {
    if (mq::Status on = engine.ConfigureAnalysisBrief(true, "team", true); !on.ok()) {
      std::fprintf(stderr, "enginewatch: the brief did not start: %s\n", on.error().Text().c_str());
      return 1;
    }
  }
  mq::CancelableContext root = mq::WithCancel(mq::Context::Background());
  std::thread loop([&] { engine.Run(root.ctx); });
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  root.cancel();
  loop.join();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto m = engine.PublicationMetrics();
  double cpu = cpuSeconds();
  std::fprintf(stderr,
               "published sent=%llu dropped=%llu delivered=%llu peak_rss_kb=%ld cpu_s=%.3f\n",
               (unsigned long long)m.sent, (unsigned long long)m.dropped,
               (unsigned long long)m.delivered, usage.ru_maxrss, cpu);
  stages.Print();
  const mq::core::Snapshot last = engine.Snapshot();
  int scouted = 0, rated = 0;
  for (const mq::core::Participant& p : last.participants) {
    scouted += p.scout && p.scout->state != "loading" ? 1 : 0;
    rated += p.teamRating ? 1 : 0;
  }
  std::fprintf(stderr, "last snapshot stage=%s rows=%zu scouted=%d rated=%d\n", last.stage.c_str(),
               last.participants.size(), scouted, rated);
  return 0;
}
