/*
 * Answers a request with the first added fault whose path matches, and provides a clock running at
 * a multiple of real time. Apply chooses the fault and counts it down under the lock, then builds
 * the response from its own copy after unlocking. It does not sleep: the wait travels in the
 * response as a delay and the clock to run it on.
 */
#include "testing/sim_faults.h"

namespace mq::testing {

void SimFaults::SetClock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

void SimFaults::Add(SimFault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void SimFaults::Clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::optional<ServerResponse> SimFaults::Apply(const ServerRequest& request, TlsServer& server) {
  return Apply(request.path, [&] { return server.Serve(request); });
}

std::optional<ServerResponse> SimFaults::Apply(const std::string& path,
                                               const std::function<ServerResponse()>& normal) {
  SimFault hit;
  std::shared_ptr<Clock> clock;
  {
    std::lock_guard lock(mu_);
    auto it = faults_.begin();
    for (; it != faults_.end(); ++it) {
      if (it->exact ? path == it->pathPrefix
                    : path.compare(0, it->pathPrefix.size(), it->pathPrefix) == 0) {
        break;
      }
    }
    if (it == faults_.end()) return std::nullopt;
    hit = *it;
    clock = clock_;
    if (hit.jitter.count() > 0) {
      // The draw goes into the copy, so the stored delay does not grow from hit to hit.
      hit.delay += std::chrono::milliseconds(
          std::uniform_int_distribution<int64_t>(0, hit.jitter.count())(rng_));
    }
    // With times at 2, the first hit leaves 1 and the second removes the fault; zero or negative
    // never runs out.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
  }
  if (hit.drop) return ServerResponse::Drop();
  // A body of its own wins over the status message, and only with neither is the route's handler
  // run.
  ServerResponse r = hit.status != 0 && !hit.body ? ServerResponse::Json("{\"message\":\"fault\"}")
                     : hit.body                   ? ServerResponse::Json(*hit.body)
                                                  : normal();
  if (hit.status != 0) r.status = hit.status;
  if (hit.retryAfter) r.WithHeader("Retry-After", *hit.retryAfter);
  if (hit.malformed) r.body = "{\"games\": [tru";
  if (hit.oversized) r.body = "\"" + std::string(9 * 1024 * 1024, 'x') + "\"";
  r.delay = hit.delay;
  r.delayClock = std::move(clock);
  return r;
}

namespace {

class Scaled : public Clock {
 public:
  explicit Scaled(double speed)
      : speed_(speed),
        real_(RealClock()),
        wallStart_(real_->Now()),
        monoStart_(real_->Monotonic()) {}

  WallTime Now() const override { return wallStart_ + scale(real_->Monotonic() - monoStart_); }
  MonoTime Monotonic() const override {
    return monoStart_ + scale(real_->Monotonic() - monoStart_);
  }
  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    // Dividing shortens the wait: at speed 10, a 5 s timer fires after 500 ms of real time.
    return real_->AfterFunc(Duration(static_cast<int64_t>(double(d.count()) / speed_)),
                            std::move(fn));
  }

 private:
  Duration scale(Duration d) const {
    return Duration(static_cast<int64_t>(double(d.count()) * speed_));
  }
  const double speed_;
  const std::shared_ptr<Clock> real_;
  const WallTime wallStart_;
  const MonoTime monoStart_;
};

}  // namespace

std::shared_ptr<Clock> ScaledClock(double speed) { return std::make_shared<Scaled>(speed); }

}  // namespace mq::testing
