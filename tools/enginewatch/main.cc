// enginewatch: runs the real engine against whatever client discovery finds and prints every
// published snapshot as one JSON line, until interrupted. A developer's tool, like simclient.
//
// Usage: MARROWQUILL_LOCKFILE=<lockfile> enginewatch [--root <pem file>]
//   --root  trust this PEM root for the local API instead of the built-in publisher root (the
//           test root simclient prints); only this tool takes it.
//
// On exit it prints one line to stderr with the publication counters, the peak resident
// memory and the processor time of this process.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "base/task_group.h"
#include "core/session.h"
#include "engine/engine.h"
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

}  // namespace

int main(int argc, char** argv) {
  mq::lcu::DiscoveryOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      auto pem = readFile(argv[++i]);
      if (!pem) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 2;
      }
      options.trustAnchorPem = *pem;
    } else {
      std::fprintf(stderr, "usage: enginewatch [--root <pem file>]\n");
      return 2;
    }
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  mq::engine::Discoverer discover = [options]() -> mq::Result<std::shared_ptr<mq::source::Source>> {
    auto found = mq::source::DiscoverTencent(options);
    if (!found.ok()) return found.error();
    return std::shared_ptr<mq::source::Source>(std::move(*found));
  };
  auto print = [](const mq::core::Snapshot& s) {
    std::string line = mq::core::ToJsonText(s);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  mq::engine::Engine engine(discover, print);
  mq::CancelableContext root = mq::WithCancel(mq::Context::Background());
  std::thread loop([&] { engine.Run(root.ctx); });
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  root.cancel();
  loop.join();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto m = engine.PublicationMetrics();
  double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::fprintf(stderr,
               "published sent=%llu dropped=%llu delivered=%llu peak_rss_kb=%ld cpu_s=%.3f\n",
               (unsigned long long)m.sent, (unsigned long long)m.dropped,
               (unsigned long long)m.delivered, usage.ru_maxrss, cpu);
  return 0;
}
