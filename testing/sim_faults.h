// SimFaults: faults injected on demand into the simulated services, per path prefix.
//
// Thread-safety: every member is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/tls_server.h"

namespace mq::testing {

struct SimFault {
  std::string pathPrefix;  // "" matches every path
  int status = 0;          // 401, 403, 404, 429, 5xx; 0 keeps the normal status
  std::optional<std::string> retryAfter;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds jitter{0};  // each answer waits delay plus a uniform share of this
  bool drop = false;       // close the connection without answering
  bool malformed = false;  // a body that is not JSON
  bool oversized = false;  // a 9 MiB body
  int times = -1;          // how many requests it hits; -1 for all
};

class SimFaults {
 public:
  // The seed makes the jitter of a run repeatable.
  explicit SimFaults(uint64_t seed = 1) : rng_(seed) {}
  void Add(SimFault fault);
  void Clear();
  // The faulted answer for `path`, or nullopt; `normal` is asked for when the fault only
  // changes the body or delays the answer.
  std::optional<ServerResponse> Apply(const std::string& path,
                                      const std::function<ServerResponse()>& normal);

 private:
  std::mutex mu_;
  std::mt19937_64 rng_;  // guarded by mu_
  std::vector<SimFault> faults_;
};

}  // namespace mq::testing
