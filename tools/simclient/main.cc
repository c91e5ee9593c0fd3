// simclient: runs the simulated game client and regional service until interrupted, for
// running the program by hand against them. See Usage() below.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "testing/sim_client.h"
#include "testing/sim_faults.h"
#include "testing/sim_regional.h"
#include "tools/simclient/step_timer.h"

namespace {

using namespace mq::testing;

std::atomic<bool> gStop{false};
extern "C" void onSignal(int) { gStop = true; }

constexpr const char* kUsage =
    R"(usage: simclient [options]

Serves a simulated game client (local API, event stream, lockfile) and a simulated regional
match-history service on 127.0.0.1, and plays a session on them.

options:
  --scenario NAME  session    plays round after round; a ready check the program leaves
                              open is accepted by the simulated user (default)
                   autoaccept plays round after round; only the program accepts ready checks,
                              so an unanswered one expires back to the lobby
                   idle       stays where it is; drive it with the commands below
  --speed X        how many times faster than real time the script, the client's actions
                   and the fault delays run (0.01 to 1000; default 1)
  --seed N         the world's seed (default 1)
  --platform P     the platform id of the world (default HN1)
  --regional-suffix S
                   serve the regional service as https://<platform><S>:21019 (for example
                   .regional.test) instead of on a loopback origin, with a certificate of the
                   test root for that name; a program reaches it by connecting that host and
                   port to the loopback port printed as "regional-connect"
  --help           this text

commands on standard input (one per line):
  step                     the next step of the script
  phase NAME               any phase at once (None, Reconnect, TerminatedInError, ...)
  accept | decline         the user answers the ready check
  other-declines           another player declines the ready check
  switch N                 sign in main player N
  restart                  the client restarts (new port and password, lockfile rewritten)
  fault PATH STATUS [MS]   answer PATH and every path below it with STATUS (0 keeps the real
                           answer) after MS milliseconds of simulated time
  clear                    remove every fault
  quit                     stop (so do Ctrl-C and end of input)
)";

struct Args {
  std::string scenario = "session";
  double speed = 1.0;
  uint64_t seed = 1;
  std::string platform = "HN1";
  std::string regionalSuffix;
};

// Parses the command line; prints the problem and returns false on a bad one.
bool Parse(int argc, char** argv, Args& out, bool& help) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      help = true;
      return true;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "simclient: %s needs a value (see --help)\n", a.c_str());
      return false;
    }
    std::string v = argv[++i];
    if (a == "--scenario") {
      if (v != "session" && v != "autoaccept" && v != "idle") {
        std::fprintf(stderr, "simclient: unknown scenario \"%s\" (session, autoaccept, idle)\n",
                     v.c_str());
        return false;
      }
      out.scenario = v;
    } else if (a == "--speed") {
      char* end = nullptr;
      double s = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !(s >= 0.01 && s <= 1000.0)) {
        std::fprintf(stderr, "simclient: bad speed \"%s\": give a number from 0.01 to 1000\n",
                     v.c_str());
        return false;
      }
      out.speed = s;
    } else if (a == "--seed") {
      char* end = nullptr;
      unsigned long long s = std::strtoull(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0') {
        std::fprintf(stderr, "simclient: bad seed \"%s\": give a whole number\n", v.c_str());
        return false;
      }
      out.seed = s;
    } else if (a == "--regional-suffix") {
      if (v.empty() || v[0] != '.' || v.size() > 64) {
        std::fprintf(stderr, "simclient: bad regional suffix \"%s\" (give .name.test)\n",
                     v.c_str());
        return false;
      }
      out.regionalSuffix = v;
    } else if (a == "--platform") {
      if (v.empty() || v.size() > 8) {
        std::fprintf(stderr, "simclient: bad platform \"%s\"\n", v.c_str());
        return false;
      }
      out.platform = v;
    } else {
      std::fprintf(stderr, "simclient: unknown option %s (see --help)\n", a.c_str());
      return false;
    }
  }
  return true;
}

std::mutex gOut;
void Say(const std::string& line) {
  std::lock_guard lock(gOut);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One command line; false for "quit".
bool Command(const std::string& line, SimClient& client, SimRegional& regional, int mains) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return true;
  if (cmd == "quit" || cmd == "exit") return false;
  if (cmd == "step") {
    client.Step();
  } else if (cmd == "phase") {
    std::string phase;
    in >> phase;
    if (phase.empty()) {
      Say("usage: phase NAME");
    } else {
      client.SetPhase(phase);
    }
  } else if (cmd == "accept" || cmd == "decline") {
    client.AnswerReadyCheck(cmd == "accept" ? SimReadyAnswer::kAccept : SimReadyAnswer::kDecline);
  } else if (cmd == "other-declines") {
    client.OtherPlayerDeclines();
  } else if (cmd == "switch") {
    int n = -1;
    if (!(in >> n) || n < 0 || n >= mains) {
      Say("usage: switch N (0 to " + std::to_string(mains - 1) + ")");
    } else {
      client.SwitchAccount(n);
    }
  } else if (cmd == "restart") {
    client.Restart();
    Say("lockfile rewritten: port " + std::to_string(client.port()));
  } else if (cmd == "fault") {
    SimFault f;
    int status = -1;
    long ms = 0;
    in >> f.pathPrefix >> status;
    if (f.pathPrefix.empty() || f.pathPrefix[0] != '/' || status < 0 || status > 599) {
      Say("usage: fault PATH STATUS [MS]");
      return true;
    }
    if (in >> ms && ms > 0) f.delay = std::chrono::milliseconds(ms);
    f.status = status;
    client.faults().Add(f);
    regional.faults().Add(f);
    Say("fault added on " + f.pathPrefix);
  } else if (cmd == "clear") {
    client.faults().Clear();
    regional.faults().Clear();
    Say("faults cleared");
  } else if (cmd == "help") {
    Say(kUsage);
  } else {
    Say("unknown command \"" + cmd + "\" (help lists them)");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  bool help = false;
  if (!Parse(argc, argv, args, help)) return 2;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  std::shared_ptr<mq::Clock> clock = ScaledClock(args.speed);
  auto world = std::make_shared<const SimWorld>(args.seed, args.platform, 12, clock->Now());
  SimClient* clientPtr = nullptr;
  std::unique_ptr<SimRegional> regional;
  if (args.regionalSuffix.empty()) {
    regional = SimRegional::Start(world, [&clientPtr](const std::string& t) {
      return clientPtr && clientPtr->IssuedToken(t);
    });
  } else {
    regional =
        SimRegional::Start({.world = world,
                            .tokenValid =
                                [&clientPtr](const std::string& t, SimTokenKind k) {
                                  return clientPtr && clientPtr->tokens().Valid(t, k);
                                },
                            .hostSuffix = args.regionalSuffix,
                            .currentGame = {},
                            .runningGame =
                                [&clientPtr](const std::string& puuid, const std::string&) {
                                  return clientPtr ? clientPtr->RunningGame(puuid) : std::string();
                                }});
  }
  regional->faults().SetClock(clock);
  auto client = SimClient::Start({.world = world,
                                  .clock = clock,
                                  .actionDelay = std::chrono::seconds(1),
                                  .lockfile = {},
                                  .regionalOrigin = regional->Origin(),
                                  .accountIndex = 0,
                                  .realTimeFaults = false,
                                  .recordRequests = false,
                                  .maxRecordedRequests = 0,
                                  .log = [](const std::string& line) { Say("client: " + line); }});
  clientPtr = client.get();
  const std::filesystem::path pem = WriteTempFile("sim-root.pem", SharedPki().root.RootPem());

  Say("lockfile  " + client->lockfilePath().string() +
      "  (run the program with MARROWQUILL_LOCKFILE set to it)");
  Say("root      " + pem.string() + "  (the test root that signs both services' certificates)");
  Say("regional  " + regional->Origin() + "  (served at 127.0.0.1:" +
      std::to_string(regional->server().port()) + "; the client's service endpoint names it)");
  for (const mq::ConnectTo& c : regional->Connect()) {
    Say("regional-connect " + c.host + " " + std::to_string(c.port) + " " + c.connectHost + " " +
        std::to_string(c.connectPort));
  }
  Say("account   " + client->Account().gameName + "#" + client->Account().tagLine + " (" +
      client->Account().puuid + ")");
  char speed[32];
  std::snprintf(speed, sizeof speed, "%g", args.speed);
  Say("scenario  " + args.scenario + ", speed " + speed + "; type help for the commands");

  // The script steps every five seconds of the clock's time; idle has no script.
  std::optional<simclient::Clock::duration> stepEvery;
  if (args.scenario != "idle") {
    stepEvery = std::chrono::milliseconds(static_cast<int64_t>(5000 / args.speed));
  }
  simclient::StepTimer steps(stepEvery, simclient::Clock::now());
  bool answered = false;
  std::string pending;
  bool inputOpen = true;
  while (!gStop) {
    // Wakes for input, for the next step, and at least every 200 ms to notice a signal.
    int timeout = int(steps.Wait(simclient::Clock::now()).count());
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int ready = inputOpen ? poll(&fd, 1, timeout) : (poll(nullptr, 0, timeout), 0);
    if (ready > 0) {
      char buf[512];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        inputOpen = false;
        if (args.scenario == "idle") break;  // nothing left to drive it
        continue;
      }
      pending.append(buf, size_t(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!Command(line, *client, *regional, world->mainPlayers())) gStop = true;
      }
      continue;
    }
    if (!steps.Due(simclient::Clock::now())) continue;
    if (client->Phase() == "ReadyCheck" && args.scenario == "session" && !answered) {
      // The user accepts what the program left open; the next step moves on.
      client->AnswerReadyCheck(SimReadyAnswer::kAccept);
      answered = true;
      continue;
    }
    answered = false;
    client->Step();
  }
  Say("stopping");
  const std::filesystem::path lockfile = client->lockfilePath();
  client->Exit();  // removes the lockfile
  regional.reset();
  // The temporary files and the folders made for them.
  std::error_code ec;
  std::filesystem::remove(pem, ec);
  std::filesystem::remove(pem.parent_path(), ec);
  std::filesystem::remove(lockfile.parent_path(), ec);
  return 0;
}
