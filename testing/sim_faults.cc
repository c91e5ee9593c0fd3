#include "testing/sim_faults.h"

namespace mq::testing {

void SimFaults::Add(SimFault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void SimFaults::Clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::optional<ServerResponse> SimFaults::Apply(const std::string& path,
                                               const std::function<ServerResponse()>& normal) {
  SimFault hit;
  {
    std::lock_guard lock(mu_);
    auto it = faults_.begin();
    for (; it != faults_.end(); ++it) {
      if (path.compare(0, it->pathPrefix.size(), it->pathPrefix) == 0) break;
    }
    if (it == faults_.end()) return std::nullopt;
    hit = *it;
    if (hit.jitter.count() > 0) {
      hit.delay += std::chrono::milliseconds(
          std::uniform_int_distribution<int64_t>(0, hit.jitter.count())(rng_));
    }
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
  }
  if (hit.drop) return ServerResponse::Drop();
  ServerResponse r =
      hit.status != 0 ? ServerResponse::Json("{\"message\":\"fault\"}", hit.status) : normal();
  if (hit.retryAfter) r.WithHeader("Retry-After", *hit.retryAfter);
  if (hit.malformed) r.body = "{\"games\": [tru";
  if (hit.oversized) r.body = "\"" + std::string(9 * 1024 * 1024, 'x') + "\"";
  r.delay = hit.delay;
  return r;
}

}  // namespace mq::testing
