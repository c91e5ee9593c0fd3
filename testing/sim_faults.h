// SimFaults: faults injected on demand into the simulated services, per path (exact or by
// prefix, as each fault says).
//
// Delays run on the clock the faults were given (SetClock): with a FakeClock a latency test
// waits exactly the delay and no real time; without a clock they run in real time, for
// benchmarks. A fault without a status, a drop or a body of its own answers the route's real
// document after its delay.
//
// Thread-safety: every member is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "testing/tls_server.h"

namespace mq::testing {

struct SimFault {
  std::string pathPrefix;  // "" matches every path (unless `exact`)
  int status = 0;          // 401, 403, 404, 429, 5xx; 0 keeps the normal status
  std::optional<std::string> retryAfter = std::nullopt;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds jitter{0};  // each answer waits delay plus a uniform share of this
  bool drop = false;                    // close the connection without answering
  bool malformed = false;               // a body that is not JSON
  bool oversized = false;               // a 9 MiB body
  int times = -1;                       // how many requests it hits; -1 for all
  bool exact = false;                   // pathPrefix must then be the whole path
  std::optional<std::string> body = std::nullopt;  // the answer's body instead of the normal one
};

class SimFaults {
 public:
  // The seed makes the jitter of a run repeatable.
  explicit SimFaults(uint64_t seed = 1) : rng_(seed) {}
  // The clock the delays run on; empty for real time.
  void SetClock(std::shared_ptr<Clock> clock);
  void Add(SimFault fault);
  void Clear();
  // The faulted answer for `path`, or nullopt; `normal` is asked for when the fault keeps the
  // route's own answer (it only delays it, changes its status or headers).
  std::optional<ServerResponse> Apply(const std::string& path,
                                      const std::function<ServerResponse()>& normal);
  // Apply for a request of `server`, whose route table gives the normal answer.
  std::optional<ServerResponse> Apply(const ServerRequest& request, TlsServer& server);

 private:
  std::mutex mu_;
  std::mt19937_64 rng_;  // guarded by mu_
  std::shared_ptr<Clock> clock_;
  std::vector<SimFault> faults_;
};

// A real clock that runs `speed` times faster than real time, for running the simulation by
// hand faster (or slower) than life: its timers fire after d / speed of real time and its
// monotonic and wall times move `speed` times faster from the moment it was made.
std::shared_ptr<Clock> ScaledClock(double speed);

}  // namespace mq::testing
