// What a page that floods the bridge costs the program: threads and memory at their peak. A
// bench program, run by hand on a display:
//
//   xvfb-run -a build/default/bench/mq_bridge_flood_bench [calls] [results] [events]
//
// Three floods from the bridge test page, each measured on its own:
//   calls    posted calls (default 5000) whose handler waits 0.8 s, as a slow read does;
//   results  calls (default 30) that each return 8 MB to a page that does not fetch them;
//   events   1 MB events (default 64) to a page that does not fetch them.
// Printed per flood: the process's peak thread count and its resident memory at the peak
// above what it held before, sampled every 5 ms; what it still holds once the flood has been
// dealt with (resident memory above before, after giving free heap back to the system); and
// how the calls were answered.
#include <glib.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/web_eval.h"
#include "platform/bridge.h"
#include "platform/linux/gtk/gtk_internal.h"
#include "platform/linux/gtk/gtk_shell.h"

extern "C" GResource* mq_test_page_get_resource(void);

namespace {

using namespace mq;
using namespace mq::platform;
using namespace std::chrono_literals;

// A field of /proc/self/status ("Threads", "VmRSS" in KiB).
long statusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

// Samples the thread count and resident memory until stopped; the peaks.
class Sampler {
 public:
  Sampler()
      : thread_([this] {
          while (!stop_) {
            peakThreads_ = std::max(peakThreads_.load(), statusField("Threads"));
            peakRssKiB_ = std::max(peakRssKiB_.load(), statusField("VmRSS"));
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~Sampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long PeakThreads() const { return peakThreads_; }
  long PeakRssKiB() const { return peakRssKiB_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peakThreads_{0};
  std::atomic<long> peakRssKiB_{0};
  std::thread thread_;
};

std::string eval(WebWindow& window, const std::string& body) { return bench::Eval(window, body); }

void pump(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// Runs the loop until the page's script `done` answers true (or a minute has passed).
void pumpUntil(WebWindow& page, const std::string& done) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (eval(page, done) != "true" && std::chrono::steady_clock::now() < limit) pump(20ms);
}

std::string big(size_t bytes) { return "\"" + std::string(bytes - 2, 'q') + "\""; }

void report(const char* flood, const Sampler& s, long threadsBefore, long rssBefore,
            const std::string& answers) {
  malloc_trim(0);
  std::printf(
      "%-8s peak_threads=%ld (before %ld) peak_rss_above_before_mib=%.1f "
      "held_after_mib=%.1f answers=%s\n",
      flood, s.PeakThreads(), threadsBefore, (s.PeakRssKiB() - rssBefore) / 1024.0,
      (statusField("VmRSS") - rssBefore) / 1024.0, answers.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const int results = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const int events = argc > 3 ? std::max(1, std::atoi(argv[3])) : 64;
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
  g_resources_register(mq_test_page_get_resource());
  const std::string eight = big(8 << 20);
  gtk::GtkShellOptions o;
  o.shell.calls = [&](const Context& ctx, const std::string& method, const std::string&) {
    if (method == "Wait") {
      (void)SleepFor(ctx, 800ms);
      return CallReply{true, "1"};
    }
    if (method == "Big") return CallReply{true, eight};
    return CallReply{true, ""};
  };
  auto shell = gtk::NewGtkShell(std::move(o));
  if (!shell.ok()) {
    std::fprintf(stderr, "no display: %s\n", shell.error().Text().c_str());
    return 1;
  }
  auto page = bench::OpenBridgePage(**shell, "bench", "/test-bridge/index.html");
  pump(500ms);
  const char* tally =
      "const s = window.seen.settled; const by = {};"
      "for (const x of s) { const k = x.ok ? 'ok' : x.code; by[k] = (by[k] ?? 0) + 1 }"
      "return JSON.stringify(by)";

  {
    // Calls: every one settles, and the threads that run them stay bounded.
    long threads = statusField("Threads");
    long rss = statusField("VmRSS");
    Sampler s;
    eval(*page, "window.seen.settled = []; for (let i = 0; i < " + std::to_string(calls) +
                    "; i++) testBridge.call('Wait'); return true");
    pumpUntil(*page, "return window.seen.settled.length >= " + std::to_string(calls));
    s.Stop();
    report("calls", s, threads, rss, eval(*page, tally));
  }
  pump(1s);
  {
    // Results the page does not fetch: it no longer answers the shell's word that something
    // waits, and posts the calls itself.
    long threads = statusField("Threads");
    long rss = statusField("VmRSS");
    Sampler s;
    eval(*page,
         "window.replies = []; const seam = window.marrowquill;"
         "seam.receive = (m) => { const r = typeof m === 'string' ? JSON.parse(m) : m;"
         "  if (r.type === 'reply') window.replies.push(r.error?.code ?? 'ok') };"
         "for (let i = 0; i < " +
             std::to_string(results) +
             "; i++) seam.post({ type: 'call', id: 100000 + i, method: 'Big', args: [] });"
             "return true");
    pump(5s);
    s.Stop();
    report("results", s, threads, rss,
           eval(*page,
                "const by = {}; for (const r of window.replies) by[r] = (by[r] ?? 0) + 1;"
                "return JSON.stringify(by)"));
  }
  {
    long threads = statusField("Threads");
    long rss = statusField("VmRSS");
    Sampler s;
    std::thread([&] {
      const std::string one = R"({"blob":)" + big(1 << 20) + "}";
      for (int i = 0; i < events; i++) page->Emit("marrowquill:player-updated", one);
    }).join();
    pump(3s);
    s.Stop();
    report("events", s, threads, rss, "-");
  }
  return 0;
}
