// How much a large event costs the UI thread and the web process on its way to a page, by
// transport: as the argument of a script call (how events went before), or fetched by the page
// from the app's scheme (how they go now). A bench program, run by hand on a display:
//
//   xvfb-run -a build/default/bench/mq_page_transport_bench [events] [payload.json]
//
// The payload is a snapshot-sized JSON text (about 1 MB, ten players with their histories) made
// here, or the file given. The page is the bridge test page with the page's own bridge module;
// it takes every event and keeps only the last. Printed per transport: the UI thread's processor
// time per event, the longest single main-loop dispatch, the web process's processor time per
// event and the wall time per event.
#include <glib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double webProcessCpuMs() {
  // The web process is this process's child named WebKitWebProcess.
  double total = 0;
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  if (dir == nullptr) return 0;
  const long hz = sysconf(_SC_CLK_TCK);
  std::string self = std::to_string(getpid());
  while (const char* name = g_dir_read_name(dir)) {
    if (name[0] < '0' || name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + name + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::string ppid;
    double utime = 0;
    double stime = 0;
    for (int i = 0; rest >> field; i++) {
      if (i == 1) ppid = field;
      if (i == 11) utime = std::stod(field);
      if (i == 12) stime = std::stod(field);
    }
    if (ppid == self) total += (utime + stime) * 1000.0 / hz;
  }
  g_dir_close(dir);
  return total;
}

std::string makePayload() {
  std::string s = R"({"generation":1,"connected":true,"phase":"ChampSelect","participants":[)";
  for (int p = 0; p < 10; p++) {
    if (p) s += ',';
    s += R"({"key":"player-)" + std::to_string(p) + R"(","displayName":"玩家名称)" +
         std::to_string(p) + R"(#HN1","history":[)";
    for (int g = 0; g < 320; g++) {
      if (g) s += ',';
      s += R"({"gameId":)" + std::to_string(700000 + g) +
           R"(,"championId":157,"kills":7,"deaths":3,"assists":11,"win":true,)"
           R"("queue":"单双排位","items":[3031,3006,6672,3046,3072,3036,3363],)"
           R"("score":{"total":78.5,"damage":31.2,"vision":12.0,"objectives":9.1},)"
           R"("played":"2026-12-01T12:00:00Z","note":"对线压制 · 团战收割 · 经济领先"})";
    }
    s += "]}";
  }
  s += "]}";
  return s;
}

struct Figures {
  double uiCpuMs = 0;
  double longestDispatchMs = 0;
  double webCpuMs = 0;
  double wallMs = 0;
};

std::string eval(WebWindow& window, const std::string& body) { return bench::Eval(window, body); }

std::atomic<int> taken{0};

// Runs the loop until the page has taken `count` events (it calls "Taken" with its count); the
// longest single dispatch meanwhile.
double pumpUntilTaken(int count) {
  double longest = 0;
  while (taken.load() < count) {
    auto t0 = std::chrono::steady_clock::now();
    if (!g_main_context_iteration(nullptr, FALSE)) {
      g_usleep(500);
      continue;
    }
    auto t1 = std::chrono::steady_clock::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return longest;
}

Figures run(WebShell& shell, WebWindow& page, const std::string& payload, int events,
            bool scriptArgument) {
  taken = 0;
  eval(page, "window.taken = 0; window.testBridge.count('marrowquill:snapshot'); return true");
  auto* w = dynamic_cast<gtk::GtkWebWindow*>(&page);
  std::string message = EventMessage("marrowquill:snapshot", payload);
  double ui0 = threadCpuMs();
  double web0 = webProcessCpuMs();
  auto wall0 = std::chrono::steady_clock::now();
  for (int i = 0; i < events; i++) {
    if (scriptArgument) {
      // What each window's delivery did before: the message as the argument of a call.
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "message", "s", message.c_str());
      GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
      webkit_web_view_call_async_javascript_function(
          w->View(), "window.marrowquill.receive(message)", -1, arguments, nullptr, nullptr,
          nullptr, nullptr, nullptr);
      g_variant_unref(arguments);
    }
  }
  if (!scriptArgument) {
    // From another thread, as the program's snapshot observer does: what the emitting thread
    // does (a copy, the compression) is not the UI thread's.
    std::thread([&] {
      for (int i = 0; i < events; i++) page.Emit("marrowquill:snapshot", payload);
    }).join();
  }
  Figures f;
  f.longestDispatchMs = pumpUntilTaken(events);
  f.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count() /
      events;
  f.uiCpuMs = (threadCpuMs() - ui0) / events;
  f.webCpuMs = (webProcessCpuMs() - web0) / events;
  // Only whole payloads count.
  if (eval(page, "return window.lastData?.participants?.length ?? -1") != "10") {
    std::fprintf(stderr, "the page did not get the payload whole\n");
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int events = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  std::string payload;
  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    payload.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    payload = makePayload();
  }
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
  g_resources_register(mq_test_page_get_resource());
  gtk::GtkShellOptions o;
  o.shell.calls = [](const Context&, const std::string& method, const std::string& args) {
    if (method == "Taken") taken = std::atoi(args.c_str() + 1);
    return CallReply{true, ""};
  };
  auto shell = gtk::NewGtkShell(std::move(o));
  if (!shell.ok()) {
    std::fprintf(stderr, "no display: %s\n", shell.error().Text().c_str());
    return 1;
  }
  auto page = bench::OpenBridgePage(**shell, "bench", "/test-bridge/index.html");
  auto plain = bench::OpenBridgePage(**shell, "bench-plain", "/test-bridge/index.html?packs=0");
  if (const char* micro = std::getenv("MQ_BENCH_PAGE_SCRIPT")) {
    std::ifstream in(micro);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    std::printf("%s\n", eval(*page, body).c_str());
    return 0;
  }
  std::printf("payload %.2f MiB, %d events per run\n", payload.size() / 1048576.0, events);
  for (int round = 0; round < 2; round++) {
    struct Mode {
      const char* name;
      WebWindow* window;
      bool script;
    };
    for (const Mode& m :
         {Mode{"script-argument", page.get(), true}, Mode{"fetched", plain.get(), false},
          Mode{"fetched-packed", page.get(), false}}) {
      Figures f = run(**shell, *m.window, payload, events, m.script);
      std::printf(
          "%-16s ui_cpu_ms_per_event=%.2f longest_dispatch_ms=%.1f "
          "web_cpu_ms_per_event=%.1f wall_ms_per_event=%.1f\n",
          m.name, f.uiCpuMs, f.longestDispatchMs, f.webCpuMs, f.wallMs);
    }
  }
  return 0;
}
