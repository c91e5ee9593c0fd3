// simclient: runs the simulated game client and regional service until interrupted, for
// running the program by hand against them. See Usage() below.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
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
#include <vector>

#include "source/regional.h"
#include "testing/sim_client.h"
#include "testing/sim_faults.h"
#include "testing/sim_regional.h"
#include "tools/simclient/step_timer.h"

namespace {

using namespace mq::testing;

// Raised by the signal handler and by the quit command. The main loop tests it before each pass,
// so both ways of stopping reach the same teardown at the end of main.
std::atomic<bool> gStop{false};
// Stores one atomic flag and nothing else, because printing, locking or tearing down the services
// is not allowed inside a signal handler.
extern "C" void onSignal(int) { gStop = true; }

// Printed both by --help and by the help command. The ranges and phase names in it are enforced
// separately in Parse, Command and kPhases, so a change to one needs the same change here.
constexpr const char* kUsage =
    R"(usage: simclient [options]

Serves a simulated game client (local API, event stream, lockfile) and a simulated regional
match-history service on 127.0.0.1, and plays a session on them. Run the program with
MARROWQUILL_LOCKFILE set to the lockfile it prints; the "watch" line it prints runs
enginewatch against it with everything it needs.

options:
  --scenario NAME  session    plays round after round; a ready check the program leaves
                              open is accepted by the simulated user (default)
                   autoaccept plays round after round; only the program accepts ready checks,
                              so an unanswered one expires back to the lobby
                   idle       stays where it is; drive it with the commands below
  --speed X        how many times faster than real time the script, the client's actions
                   and the fault delays run (0.01 to 1000; default 1)
  --seed N         the world's seed, a whole number from 0 (default 1)
  --platform P     the platform id of the world: capital letters, then capitals or digits,
                   2 to 12 characters (default HN1)
  --regional-suffix S
                   serve the regional service as https://<platform in lower case><S>:21019
                   (default .regional.test) with a certificate of the test root for that
                   name; a program reaches it by connecting that host and port to the
                   loopback port printed as "regional-connect"
  --help           this text

commands on standard input (one per line):
  step                     the next step of the script
  phase NAME               any phase of the client at once (None, Lobby, Matchmaking,
                           ReadyCheck, ChampSelect, GameStart, InProgress, Reconnect,
                           WaitingForStats, PreEndOfGame, EndOfGame, TerminatedInError,
                           WatchInProgress)
  accept | decline         the user answers the ready check
  other-declines           another player declines the ready check
  switch N                 sign in main player N
  restart                  the client restarts (new port and password, lockfile rewritten)
  fault PATH STATUS [MS]   answer PATH and every path below it with STATUS (100 to 599, or
                           0 to keep the real answer) after MS milliseconds of simulated time
  clear                    remove every fault
  quit                     stop (so do Ctrl-C and the end of standard input, in every
                           scenario)
)";

// The names the phase command accepts, matched exactly, capitals included.
constexpr const char* kPhases[] = {
    "None",        "Lobby",        "Matchmaking",     "ReadyCheck",   "ChampSelect",
    "GameStart",   "InProgress",   "Reconnect",       "WaitingForStats",
    "PreEndOfGame", "EndOfGame",   "TerminatedInError", "WatchInProgress"};

// A whole number in [lo, hi] with nothing else around it.
bool WholeNumber(const std::string& text, long long lo, long long hi, long long& out) {
  // strtoll would skip leading spaces and take a plus sign; this test refuses both. A lone "-"
  // passes here but fails below, since nothing is converted and end still points at the dash.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // "12x" leaves end at the x, and a number too large for long long sets errno. The caller's
  // variable is written only on success, so it keeps its starting value otherwise.
  if (*end != '\0' || errno != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The defaults quoted in the help. Parse overwrites a field only after its value has passed the
// checks, and a repeated option takes the last value given.
struct Args {
  std::string scenario = "session";
  double speed = 1.0;
  uint64_t seed = 1;
  std::string platform = "HN1";
  std::string regionalSuffix{kSimRegionalSuffix};
};

// The options that take a value. Parse looks here before it asks for the value, so a mistyped last
// option is reported as unknown rather than as lacking a value. A new option needs an entry here
// and a branch in Parse.
constexpr const char* kOptions[] = {"--scenario", "--speed", "--seed", "--platform",
                                    "--regional-suffix"};

// Parses the command line; prints the problem and returns false on a bad one.
bool Parse(int argc, char** argv, Args& out, bool& help) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      // Help ends parsing at once: whatever follows it is not checked, while a bad option before
      // it has already failed.
      help = true;
      return true;
    }
    if (std::find(std::begin(kOptions), std::end(kOptions), a) == std::end(kOptions)) {
      std::fprintf(stderr, "simclient: unknown option %s (see --help)\n", a.c_str());
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "simclient: %s needs a value (see --help)\n", a.c_str());
      return false;
    }
    // The next argument is taken as the value even if it looks like an option, so "--seed --speed"
    // is reported as a bad seed.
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
      // The range is written as a negated "inside" test so that "nan", which strtod accepts, is
      // refused too: every comparison with it is false. An empty value is caught by end not having
      // moved.
      if (end == v.c_str() || *end != '\0' || !(s >= 0.01 && s <= 1000.0)) {
        std::fprintf(stderr, "simclient: bad speed \"%s\": give a number from 0.01 to 1000\n",
                     v.c_str());
        return false;
      }
      out.speed = s;
    } else if (a == "--seed") {
      char* end = nullptr;
      errno = 0;
      unsigned long long s = std::strtoull(v.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the result, turning "-1" into the largest value,
      // so the first character must be a digit.
      if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || *end != '\0' ||
          errno != 0) {
        std::fprintf(stderr, "simclient: bad seed \"%s\": give a whole number from 0\n",
                     v.c_str());
        return false;
      }
      out.seed = s;
    } else if (a == "--regional-suffix") {
      if (v.size() < 2 || v[0] != '.' || v.size() > 64) {
        std::fprintf(stderr, "simclient: bad regional suffix \"%s\" (give .name.test)\n",
                     v.c_str());
        return false;
      }
      out.regionalSuffix = v;
    } else if (a == "--platform") {
      if (!mq::source::validPlatform(v)) {
        std::fprintf(stderr,
                     "simclient: bad platform \"%s\" (capital letters, then capitals or digits, "
                     "2 to 12 characters, like HN1)\n",
                     v.c_str());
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
// The client's log callback prints through here as well as the command loop, and the lock keeps
// their lines whole. The flush matters when standard output is a pipe, where a line would
// otherwise sit in the buffer and the reader would not see the lockfile path in time.
void Say(const std::string& line) {
  std::lock_guard lock(gOut);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One command line; false for "quit".
bool Command(const std::string& line, SimClient& client, SimRegional& regional, int mains) {
  // The line is split at whitespace. Bad input prints a hint and still returns true, so a typing
  // mistake does not end the simulation.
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
    if (std::find(std::begin(kPhases), std::end(kPhases), phase) == std::end(kPhases)) {
      Say(phase.empty() ? "usage: phase NAME" : "unknown phase \"" + phase + "\" (help lists them)");
    } else {
      client.SetPhase(phase);
    }
  } else if (cmd == "accept" || cmd == "decline") {
    client.AnswerReadyCheck(cmd == "accept" ? SimReadyAnswer::kAccept : SimReadyAnswer::kDecline);
  } else if (cmd == "other-declines") {
    client.OtherPlayerDeclines();
  } else if (cmd == "switch") {
    int n = -1;
    // The stream must be tested as well as the range: for "switch abc" the failed read sets n to
    // 0, which would otherwise pass as the first player.
    if (!(in >> n) || n < 0 || n >= mains) {
      Say("usage: switch N (0 to " + std::to_string(mains - 1) + ")");
    } else {
      client.SwitchAccount(n);
    }
  } else if (cmd == "restart") {
    client.Restart();
    // The port is read after the restart, so the line shows the one now in use.
    Say("lockfile rewritten: port " + std::to_string(client.port()));
  } else if (cmd == "fault") {
    SimFault f;
    // Read as text so that a missing MS stays empty and can be told from a bad one; extra catches
    // a fourth word.
    std::string status, ms, extra;
    in >> f.pathPrefix >> status >> ms >> extra;
    long long code = -1, delay = 0;
    // The && order matters, as code is tested only after WholeNumber has filled it. "fault /a 0
    // 250" passes with code 0 and delay 250; status 50 lies within 0 to 599 but fails the test for
    // 0 or at least 100.
    const bool valid = !f.pathPrefix.empty() && f.pathPrefix[0] == '/' &&
                       WholeNumber(status, 0, 599, code) && (code == 0 || code >= 100) &&
                       (ms.empty() || WholeNumber(ms, 0, 3600000, delay)) && extra.empty();
    if (!valid) {
      Say("usage: fault PATH STATUS [MS] (STATUS 100 to 599, or 0 for the real answer; MS from "
          "0 to 3600000)");
      return true;
    }
    if (delay > 0) f.delay = std::chrono::milliseconds(delay);
    f.status = int(code);
    // Both services get the same fault, since the command names a path and not a service. For the
    // same reason clear has to empty both.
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

// The command line that runs enginewatch against these services, with the enginewatch built
// beside this program when there is one.
std::string WatchLine(const char* argv0, const std::string& lockfile, const std::string& pem,
                      const std::string& suffix, const std::vector<mq::ConnectTo>& connect) {
  std::error_code ec;
  // On Linux this link names the running executable whatever the working directory; argv[0] is the
  // fallback when it cannot be resolved.
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) self = argv0;
  // Two levels up and down again: /b/tools/simclient/simclient gives
  // /b/tools/enginewatch/enginewatch. If nothing is there, the line uses the bare name and leaves
  // the search to the shell.
  std::filesystem::path tool = self.parent_path().parent_path() / "enginewatch" / "enginewatch";
  std::string line = "MARROWQUILL_LOCKFILE=" + lockfile + " " +
                     (std::filesystem::exists(tool, ec) ? tool.string() : "enginewatch") +
                     " --root " + pem;
  if (!connect.empty()) line += " --regional-suffix " + suffix;
  for (const mq::ConnectTo& c : connect) {
    line += " --regional-connect " + c.host + " " + std::to_string(c.port) + " " + c.connectHost +
            " " + std::to_string(c.connectPort);
  }
  return line;
}

int main(int argc, char** argv) {
  Args args;
  bool help = false;
  if (!Parse(argc, argv, args, help)) return 2;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Installed before the services start, so a Ctrl-C during startup is remembered and the loop
  // below ends at its first test, with the temporary files still removed.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  // One scaled clock serves the world's start time, the client and the regional faults, so their
  // times agree at any speed.
  std::shared_ptr<mq::Clock> clock = ScaledClock(args.speed);
  auto world = std::make_shared<const SimWorld>(args.seed, args.platform, 12, clock->Now());
  // Breaks a circle: the client needs the regional service's origin to start, while the regional
  // callbacks need the client. They capture this pointer by reference, and until it is set below
  // they answer "not valid" and an empty game.
  SimClient* clientPtr = nullptr;
  auto regional =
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
                                  .newPlayersEachRound = true,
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
  Say("watch     " + WatchLine(argv[0], client->lockfilePath().string(), pem.string(),
                               args.regionalSuffix, regional->Connect()));
  Say("account   " + client->Account().gameName + "#" + client->Account().tagLine + " (" +
      client->Account().puuid + ")");
  char speed[32];
  std::snprintf(speed, sizeof speed, "%g", args.speed);
  Say("scenario  " + args.scenario + ", speed " + speed + "; type help for the commands");

  // The script steps every five seconds of the clock's time; idle has no script.
  std::optional<simclient::Clock::duration> stepEvery;
  if (args.scenario != "idle") {
    // StepTimer runs on the real steady clock, so the speed is applied here: speed 2 gives 2500
    // ms, speed 1000 gives 5 ms. The upper limit on speed keeps this from truncating to 0, which
    // would make a step due on every pass.
    stepEvery = std::chrono::milliseconds(static_cast<int64_t>(5000 / args.speed));
  }
  simclient::StepTimer steps(stepEvery, simclient::Clock::now());
  // Set once the simulated user has accepted the current ready check, so the following step
  // instant moves the script on instead of accepting again.
  bool answered = false;
  // Input not yet ended by a newline, kept between reads because a read may stop in the middle of
  // a command.
  std::string pending;
  bool inputOpen = true;
  while (!gStop) {
    // Wakes for input, for the next step, and at least every 200 ms to notice a signal.
    int timeout = int(steps.Wait(simclient::Clock::now()).count());
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int ready = inputOpen ? poll(&fd, 1, timeout) : (poll(nullptr, 0, timeout), 0);
    // A timeout gives 0 and a signal gives -1; both fall through to the step check.
    if (ready > 0) {
      char buf[512];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        // Every scenario ends with its input, as the help says: a script piping commands in
        // gets its simulation back when it stops writing.
        inputOpen = false;
        break;
      }
      pending.append(buf, size_t(n));
      // Runs each complete line and keeps the rest: "step\nacc" runs step and leaves "acc" for the
      // next read to finish.
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!Command(line, *client, *regional, world->mainPlayers())) gStop = true;
      }
      // Input goes first. A step that came due meanwhile is not lost, because the timer moves on
      // only when Due is asked.
      continue;
    }
    // Due advances by one interval from the planned instant, not from now, so after a delay the
    // missed steps follow one another without waiting until the script has caught up.
    if (!steps.Due(simclient::Clock::now())) continue;
    // The program has until the next step instant to answer first. If a step opens the check at 5
    // s, the user accepts at 10 s and the script moves on at 15 s. In autoaccept this branch is
    // skipped, so the 10 s instant goes straight to Step.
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
  // The client object outlives this call, so the regional callbacks still have a valid pointer
  // until the regional service is gone on the next line.
  client->Exit();  // removes the lockfile
  regional.reset();
  // The temporary files and the folders made for them.
  std::error_code ec;
  // Files go before their folders, as remove refuses a folder that is not empty. The error code
  // form does not throw, so a leftover file cannot turn a normal stop into a crash.
  std::filesystem::remove(pem, ec);
  std::filesystem::remove(pem.parent_path(), ec);
  std::filesystem::remove(lockfile.parent_path(), ec);
  return 0;
}
