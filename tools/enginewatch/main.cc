// enginewatch: runs the real engine against whatever client discovery finds and prints every
// published snapshot, until interrupted. A developer's tool, like simclient. See kUsage.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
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

constexpr const char* kUsage =
    R"(usage: MARROWQUILL_LOCKFILE=<lockfile> enginewatch [options]

Runs the real engine against the game client that discovery finds (the lockfile that
MARROWQUILL_LOCKFILE names, as simclient prints it) and prints every published snapshot on
standard output, one line each, until interrupted (Ctrl-C or SIGTERM).

options:
  --root FILE          trust this PEM root for the local API instead of the game publisher's
                       root (simclient prints its test root as "root")
  --regional-suffix S  accept regional origins under this suffix (.regional.test for simclient)
                       and trust the --root for them
  --regional-connect HOST PORT TO_HOST TO_PORT
                       reach the regional HOST:PORT at TO_HOST:TO_PORT (simclient prints it as
                       "regional-connect"); may be given more than once
  --brief              the team brief is on (audience "team", the user's own row included)
  --summary            one short line per snapshot (stage, players, histories, reports,
                       ratings, groups) instead of the whole snapshot as JSON (0.5 to 0.9 MB)
  --help               this text

simclient prints the whole command line that watches it as "watch".

On SIGUSR1 it prints a line "mark N wall_s=... engine_cpu_s=..." on standard error, for
measuring a stretch of a session. On exit it prints the publication counters, the peak
resident memory and the processor time of the engine's own threads (the tool's main thread
and the printing of snapshots left out), and the same per stage the snapshots went through.
)";

// Returns the file's bytes, or nullopt with the reason in `why`, which is left alone on success.
// An empty file is a success with an empty string; the caller's search for a certificate then
// rejects it.
std::optional<std::string> readFile(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  // Opening a FIFO would block until a writer came, and a directory can be opened but not read, so
  // both are turned away before the open.
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) {
    why = "read failed";
    return std::nullopt;
  }
  return out.str();
}

double seconds(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return seconds(t);
}

// Counts the calling thread only, so a difference means something only when both readings come
// from the same thread.
double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return seconds(t);
}

// Processor time of the engine's own threads: the whole process less the tool's main thread
// and the time spent in the publish callback, which is the tool printing, not the engine.
class EngineCpu {
 public:
  // Takes the clock of the constructing thread, so the object must be built on the main thread.
  // The stored clock id lets the publishing thread read the main thread's time later.
  EngineCpu() { pthread_getcpuclockid(pthread_self(), &main_); }
  // With 12.0 s for the process, 0.5 s on the main thread and 1.5 s in callbacks this gives 10.0
  // s. The clocks are read one after another, and a callback still under way is not subtracted
  // until it ends, so a reading is slightly approximate.
  double Now() const {
    timespec t{};
    clock_gettime(main_, &t);
    return processCpu() - seconds(t) - double(callbackNs_.load()) / 1e9;
  }
  // Atomic because the callback adds here while the main thread may be in Now() for a mark.
  void AddCallback(double s) { callbackNs_ += int64_t(s * 1e9); }

 private:
  clockid_t main_{};
  std::atomic<int64_t> callbackNs_{0};
};

// Engine processor and wall time per stage of the published snapshots.
class StageTimes {
 public:
  // Keeps a reference, so the EngineCpu must outlive this object.
  explicit StageTimes(const EngineCpu& cpu) : cpu_(cpu) {}
  // A stage lasts until a snapshot names a different one; repeats change nothing, and the time
  // between snapshots goes to the earlier stage. A stage entered again adds to its old total.
  void Enter(const std::string& stage) {
    std::lock_guard lk(mu_);
    // After Close, snapshots published during shutdown are ignored, so they cannot open a new
    // stage.
    if (stage == current_ || closed_) return;
    closeLocked();
    current_ = stage;
  }
  // Ends the current stage: shutting the engine down belongs to no stage.
  void Close() {
    std::lock_guard lk(mu_);
    closeLocked();
    current_.clear();
    closed_ = true;
  }
  void Print() {
    std::lock_guard lk(mu_);
    for (const auto& [stage, t] : totals_) {
      // core_pct is the share of one core: 0.6 s of processor time over 30 s gives 2.000, and
      // several busy threads can exceed 100. A stage without wall time prints 0 instead of
      // dividing by it.
      std::fprintf(stderr, "stage %s cpu_s=%.3f wall_s=%.3f core_pct=%.3f\n", stage.c_str(), t.cpu,
                   t.wall, t.wall > 0 ? 100.0 * t.cpu / t.wall : 0.0);
    }
  }

 private:
  struct Total {
    double cpu = 0, wall = 0;
  };
  // The caller holds mu_. Books the time since the last mark to the current stage, then moves the
  // mark to now. With no current stage, as on the first Enter, it only sets the mark.
  void closeLocked() {
    const double cpu = cpu_.Now();
    const auto now = std::chrono::steady_clock::now();
    if (!current_.empty()) {
      Total& t = totals_[current_];
      t.cpu += cpu - since_cpu_;
      t.wall += std::chrono::duration<double>(now - since_).count();
    }
    since_cpu_ = cpu;
    since_ = now;
  }
  const EngineCpu& cpu_;
  std::mutex mu_;
  std::string current_;
  bool closed_ = false;
  double since_cpu_ = 0;
  std::chrono::steady_clock::time_point since_;
  // Ordered by name, so the report lists stages alphabetically and not in the order they occurred.
  std::map<std::string, Total> totals_;
};

// One line of the --summary mode.
std::string Summary(const mq::core::Snapshot& s, uint64_t n) {
  int histories = 0, rated = 0;
  std::map<std::string, int> reports;
  std::set<std::string> groups;
  for (const mq::core::Participant& p : s.participants) {
    histories += p.historyState == mq::core::kHistoryReady ||
                         p.historyState == mq::core::kHistoryEmpty
                     ? 1
                     : 0;
    // The reason is part of the key, so equal states with different reasons are counted apart: two
    // players in state a and one in state a with reason b print as a:2,a(b):1.
    if (p.scout) ++reports[p.scout->reason.empty() ? p.scout->state
                                                   : p.scout->state + "(" + p.scout->reason + ")"];
    rated += p.teamRating ? 1 : 0;
    // The team is part of the key because the same group name may occur in both teams; the set
    // counts a group once however many members it has.
    if (!p.premadeGroup.empty()) groups.insert(p.team + "/" + p.premadeGroup);
  }
  std::string line = "snapshot " + std::to_string(n) + " stage=" + s.stage + " phase=" +
                     (s.phase.empty() ? "-" : s.phase) +
                     " players=" + std::to_string(s.participants.size()) +
                     " histories=" + std::to_string(histories) + " reports=";
  if (reports.empty()) line += "0";
  for (auto it = reports.begin(); it != reports.end(); ++it) {
    line += (it == reports.begin() ? "" : ",") + it->first + ":" + std::to_string(it->second);
  }
  line += " ratings=" + std::to_string(rated) + " groups=" + std::to_string(groups.size());
  if (!s.groupStatus.empty()) line += "(" + s.groupStatus + ")";
  if (s.analysisBrief) line += " brief=" + s.analysisBrief->status;
  if (!s.message.empty()) line += " message=" + s.message;
  return line;
}

// Says on standard error why discovery failed, once per distinct reason, so that a wrong
// root or lockfile is not mistaken for a client that is not running.
class DiscoveryLog {
 public:
  // Only the latest outcome is remembered, so a reason that comes back after a different one, or
  // after a find, is printed again.
  void Failed(const std::string& why) {
    std::lock_guard lk(mu_);
    if (why == last_) return;
    last_ = why;
    std::fprintf(stderr, "enginewatch: no client: %s\n", why.c_str());
  }
  void Found() {
    std::lock_guard lk(mu_);
    // Shares last_ with Failed, so losing the client and finding it again each produce a line.
    if (last_ == "found") return;
    last_ = "found";
    std::fprintf(stderr, "enginewatch: client found\n");
  }

 private:
  std::mutex mu_;
  std::string last_;
};

// Gives the exit status for main to return: 2 for a bad command line, as against 1 when the brief
// fails to start.
int usageError(const std::string& what) {
  std::fprintf(stderr, "enginewatch: %s (see --help)\n", what.c_str());
  return 2;
}

// Accepts 1 to 65535 with nothing after the digits: "80x", "" and "70000" fail and leave `port`
// untouched. errno is cleared first because strtol sets it on overflow but does not reset it on
// success.
bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < 1 || v > 65535) return false;
  port = int(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mq::lcu::DiscoveryOptions options;
  std::optional<mq::source::RegionalOptions> regional;
  bool brief = false;
  bool summary = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // True when n more arguments follow: with argc 3 and i 1, needs(1) holds and needs(2) does
    // not. It checks presence only, so a following option would be taken as the value.
    auto needs = [&](int n) { return i + n < argc; };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--root") {
      if (!needs(1)) return usageError("--root needs a file");
      std::string why;
      auto pem = readFile(argv[++i], why);
      if (!pem) return usageError(std::string("cannot read the root ") + argv[i] + ": " + why);
      // Looks for the marker only, which catches a wrong file early; a damaged certificate body
      // still passes here.
      if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return usageError(std::string("the root ") + argv[i] + " holds no PEM certificate");
      }
      options.trustAnchorPem = *pem;
    } else if (arg == "--regional-suffix") {
      if (!needs(1)) return usageError("--regional-suffix needs a suffix");
      std::string suffix = argv[++i];
      if (suffix.size() < 2 || suffix[0] != '.') {
        return usageError("bad regional suffix \"" + suffix + "\" (give .name.test)");
      }
      // Either regional option creates the settings and the other adds to them, so their order
      // does not matter.
      if (!regional) regional.emplace();
      regional->hostSuffix = suffix;
    } else if (arg == "--regional-connect") {
      if (!needs(4)) return usageError("--regional-connect needs HOST PORT TO_HOST TO_PORT");
      mq::ConnectTo c;
      c.host = argv[++i];
      const char* port = argv[++i];
      c.connectHost = argv[++i];
      const char* toPort = argv[++i];
      if (!parsePort(port, c.port) || !parsePort(toPort, c.connectPort)) {
        return usageError(std::string("bad port in --regional-connect: ") + port + " " + toPort);
      }
      if (!regional) regional.emplace();
      regional->connectTo.push_back(c);
    } else if (arg == "--brief") {
      brief = true;
    } else if (arg == "--summary") {
      summary = true;
    } else {
      return usageError("unknown option " + arg);
    }
  }
  // Done after the loop so that --root may come after the regional options.
  if (regional) {
    if (!options.trustAnchorPem) return usageError("--regional-suffix needs --root");
    regional->trust = mq::TrustAnchor::PemText(*options.trustAnchorPem);
  }
  if (!std::getenv("MARROWQUILL_LOCKFILE")) {
    std::fprintf(stderr,
                 "enginewatch: MARROWQUILL_LOCKFILE is not set: looking for a client process\n");
  }
  if (!options.trustAnchorPem) {
    std::fprintf(stderr,
                 "enginewatch: no --root: trusting only the game publisher's root (simclient's "
                 "services need --root and --regional-*, the \"watch\" line it prints)\n");
  }

  // Every thread the engine starts inherits this mask, so the signals reach only the wait
  // below: the main thread sleeps until one comes instead of waking to look. A shell starts
  // background jobs with SIGINT ignored, and an ignored signal never reaches a wait, so the
  // default action comes back first (a blocked signal's default action never runs).
  for (int sig : {SIGINT, SIGTERM, SIGUSR1}) std::signal(sig, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto log = std::make_shared<DiscoveryLog>();
  // Captures copies, so the function does not depend on main's locals. The log is shared through a
  // pointer because copies of the function must agree on what was last printed.
  mq::engine::Discoverer discover =
      [options, regional, log]() -> mq::Result<std::shared_ptr<mq::source::Source>> {
    auto fail = [&](const mq::Error& e) {
      log->Failed(e.Text());
      return e;
    };
    // The regional settings can only be given by building the source here from a discovered
    // client. They are copied, not moved, so that a later discovery still has them.
    if (regional) {
      auto client = mq::lcu::Discover(options);
      if (!client.ok()) return fail(client.error());
      log->Found();
      return std::shared_ptr<mq::source::Source>(
          std::make_shared<mq::source::TencentLCU>(std::move(*client), *regional));
    }
    auto found = mq::source::DiscoverTencent(options);
    if (!found.ok()) return fail(found.error());
    log->Found();
    return std::shared_ptr<mq::source::Source>(std::move(*found));
  };
  // These three are declared before the engine and so destroyed after it, because the publish
  // callback holds references to them.
  EngineCpu cpu;
  StageTimes stages(cpu);
  std::atomic<uint64_t> published{0};
  // Runs for each published snapshot. It times itself on its own thread, formatting and writing
  // included, and hands that to EngineCpu so that printing large JSON does not count as engine
  // work.
  auto print = [&stages, &cpu, &published, summary](const mq::core::Snapshot& s) {
    const double t0 = threadCpu();
    stages.Enter(s.stage);
    const uint64_t n = ++published;
    std::string line = summary ? Summary(s, n) : mq::core::ToJsonText(s);
    // The newline joins the text so that one write carries the whole line, and the flush lets a
    // reader on a pipe see each snapshot at once.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    cpu.AddCallback(threadCpu() - t0);
  };
  mq::engine::EngineOptions engineOptions;
  if (brief) {
    // Must be set before the engine is built, since the options are moved into it.
    engineOptions.controllers.brief = std::make_shared<mq::engine::TeamBrief>(mq::RealClock());
  }
  mq::engine::Engine engine(discover, print, std::move(engineOptions));
  if (brief) {
    // Comes before the loop thread starts, so the early return has no thread to join.
    if (mq::Status on = engine.ConfigureAnalysisBrief(true, "team", true); !on.ok()) {
      std::fprintf(stderr, "enginewatch: the brief did not start: %s\n", on.error().Text().c_str());
      return 1;
    }
  }
  mq::CancelableContext root = mq::WithCancel(mq::Context::Background());
  const auto started = std::chrono::steady_clock::now();
  // The engine gets its own thread, leaving the main thread to wait for signals; that also keeps
  // engine work off the clock EngineCpu subtracts.
  std::thread loop([&] { engine.Run(root.ctx); });
  for (int marks = 0;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    // SIGUSR1 prints a mark and goes on waiting; SIGINT and SIGTERM leave the loop. Pending
    // signals of one kind merge, so two quick SIGUSR1 may give a single mark.
    if (sig != SIGUSR1) break;
    std::fprintf(stderr, "mark %d wall_s=%.3f engine_cpu_s=%.3f\n", ++marks,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                 cpu.Now());
    std::fflush(stderr);
  }
  stages.Close();
  // Read before the cancel so that shutdown work stays out of engine_cpu_s; process_cpu_s is read
  // later and includes it.
  const double engineCpu = cpu.Now();
  root.cancel();
  // The thread uses the engine and the context by reference, so it must end before either goes
  // away, and before the final figures are read.
  loop.join();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto m = engine.PublicationMetrics();
  // Linux gives ru_maxrss in kilobytes, so 204800 prints as 200.0 MB. The peak covers the whole
  // process, printing included.
  std::fprintf(stderr,
               "published sent=%llu dropped=%llu delivered=%llu peak_rss_kb=%ld "
               "peak_rss_mb=%.1f engine_cpu_s=%.3f process_cpu_s=%.3f\n",
               (unsigned long long)m.sent, (unsigned long long)m.dropped,
               (unsigned long long)m.delivered, usage.ru_maxrss, double(usage.ru_maxrss) / 1024.0,
               engineCpu, processCpu());
  stages.Print();
  const mq::core::Snapshot last = engine.Snapshot();
  int scouted = 0, rated = 0;
  for (const mq::core::Participant& p : last.participants) {
    // Leaves out reports still loading, unlike the reports field of Summary, which counts every
    // state.
    scouted += p.scout && p.scout->state != "loading" ? 1 : 0;
    rated += p.teamRating ? 1 : 0;
  }
  std::fprintf(stderr, "last snapshot stage=%s rows=%zu scouted=%d rated=%d\n", last.stage.c_str(),
               last.participants.size(), scouted, rated);
  return 0;
}
