// Service gates of the regional match-history service: each family of regional reads
// (history, rank, detail, group) passes its own gate, which admits four requests at a time and
// holds a back-off after failures that may go away by themselves (the service is busy,
// rate-limits, or the login is not ready yet). While a back-off runs, requests are refused
// before they reach the network and the caller is told until when.
//
// Back-off delays by consecutive transient failures: 5 s, 15 s, 45 s, then 60 s, each plus a
// random share of up to a fifth (never past 60 s). A Retry-After answer may push the end later;
// the end of a back-off never moves earlier. A success clears the back-off only when no other
// transient failure and no reset happened since that request read the gate's version, so an
// old success cannot lift a newer failure's back-off.
//
// Thread-safety: every member is safe from any thread. A gate's mutex is a leaf lock held only
// for field updates; waiting for a slot watches the caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/match.h"

namespace mq::source {

inline constexpr int kGateSlots = 4;
// A Retry-After further ahead than this counts as this far.
inline constexpr Duration kRetryAfterCap = std::chrono::hours(1);

// The back-off state of one gate.
class ServiceCooldown {
 public:
  // The stored failure with the back-off end as retry time while now is before the end.
  Error blocked(WallTime now) const;
  // Records a failure; returns the error the caller passes on (with its retry time when it
  // started or extended a back-off, unchanged when it is not transient).
  Error failed(const Error& err, std::string_view retryAfter, WallTime now);
  void clear();

  int failures() const { return failures_; }
  std::optional<WallTime> until() const;

 private:
  int failures_ = 0;  // 0..4
  Error err_;
  WallTime until_{};
};

// What a gate looked like when a request started.
struct ServiceVersion {
  uint64_t generation = 0;
  uint64_t rejections = 0;
};

class ServiceGate {
 public:
  // `limit` slots; 0 or less means 4.
  explicit ServiceGate(int limit = 0);

  // Takes a slot (the caller then must Release it), or fails: the context's end as
  // "RequestCanceled"/"RequestTimeout", a running back-off as its error.
  Status Acquire(const Context& ctx);
  void Release();
  Error Blocked(WallTime now) const;
  ServiceVersion Version() const;
  // Reports a failed request started at `version`; returns the error to pass on. A request
  // older than the last reset gets "StaleData" and counts for nothing.
  Error FailedFor(const ServiceVersion& version, const Error& err, std::string_view retryAfter,
                  WallTime now);
  void ClearFor(const ServiceVersion& version);
  void Reset();

  // Slots held right now.
  int64_t InUse() const;
  // The consecutive transient failures counted (0..4).
  int Failures() const;

 private:
  const int limit_;
  mutable std::mutex mu_;
  ServiceCooldown cooldown_;  // guarded by mu_
  uint64_t generation_ = 0;   // guarded by mu_
  uint64_t rejections_ = 0;   // guarded by mu_
  Semaphore slots_;
};

// A held slot, given back when it goes out of scope.
class GateSlot {
 public:
  GateSlot() = default;
  explicit GateSlot(ServiceGate* gate) : gate_(gate) {}
  GateSlot(GateSlot&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
  GateSlot& operator=(GateSlot&&) = delete;
  ~GateSlot() {
    if (gate_ != nullptr) gate_->Release();
  }

 private:
  ServiceGate* gate_ = nullptr;
};

// The four gates of one source.
struct ServiceGates {
  ServiceGate history;
  ServiceGate rank;
  ServiceGate detail;
  ServiceGate group;
  void ResetAll() {
    history.Reset();
    rank.Reset();
    detail.Reset();
    group.Reset();
  }
};

// True for "NotLoggedIn", "RateLimited" and "ServiceBusy" (after converting the error).
bool transientServiceError(const Error& err);

// The instant a Retry-After value names: decimal seconds (a leading "+" allowed) from now, or
// an HTTP date (the three forms of HTTP/1.1) that lies after now. Saturating: a value beyond
// kRetryAfterCap from now counts as now + kRetryAfterCap. Nothing for an empty, negative or
// unparsable value.
std::optional<WallTime> retryAfterTime(std::string_view value, WallTime now);

// The regional failure as a history page records it; nothing for no error.
std::optional<core::HistoryServiceState> historyServiceState(const Error& err);

}  // namespace mq::source
