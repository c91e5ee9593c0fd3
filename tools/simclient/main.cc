// simclient: runs the simulated game client and regional service until interrupted, for
// running the program by hand against them.
//
// Usage: simclient [scenario] [speed]
//   scenario  "session" (default): plays the scripted session round after round;
//             "idle": stays in the lobby.
//   speed     how many times faster than real time the script and actions run (default 1).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace {
std::atomic<bool> gStop{false};
extern "C" void onSignal(int) { gStop = true; }
}  // namespace

int main(int argc, char** argv) {
  std::string scenario = argc > 1 ? argv[1] : "session";
  double speed = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (scenario != "session" && scenario != "idle") {
    std::fprintf(stderr, "unknown scenario %s (session, idle)\n", scenario.c_str());
    return 2;
  }
  if (!(speed > 0.0 && speed <= 1000.0)) speed = 1.0;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  auto world = std::make_shared<const mq::testing::SimWorld>(1);
  mq::testing::SimClient* clientPtr = nullptr;
  auto regional = mq::testing::SimRegional::Start(
      world, [&clientPtr](const std::string& t) { return clientPtr && clientPtr->IssuedToken(t); });
  auto step = std::chrono::duration_cast<mq::Duration>(std::chrono::seconds(5) / speed);
  auto client = mq::testing::SimClient::Start({.world = world,
                                               .clock = mq::RealClock(),
                                               .actionDelay = step / 5,
                                               .lockfile = {},
                                               .regionalOrigin = regional->Origin()});
  clientPtr = client.get();
  std::string pem =
      mq::testing::WriteTempFile("sim-root.pem", mq::testing::SharedPki().root.RootPem());
  std::printf("lockfile %s\nroot %s\nregional %s\n", client->lockfilePath().string().c_str(),
              pem.c_str(), regional->Origin().c_str());
  std::fflush(stdout);

  auto next = std::chrono::steady_clock::now() + step;
  while (!gStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (scenario == "session" && std::chrono::steady_clock::now() >= next) {
      client->Step();
      next += step;
    }
  }
  client->Exit();
  return 0;
}
