// Who may talk to the client and the regional service, and when.
//
// QuerySession, the query gate: one user query at a time, each under a 12 s deadline, plus
// the cancel handle of the home-page load. RequestScheduler: one slot for outgoing player
// reads, user (manual) requests served before automatic ones, a user request interrupting the
// automatic holder, and one shared flight per history key.
//
// Neither knows about players or sources: they hand out contexts, releases and shared results.
//
// Thread-safety: every member is safe from any thread. Each class has its own mutex, held only
// for bookkeeping, never during a wait, a read or a load; the engine's lock may be held when
// StopHome or StartHome is called, but nobody waits for the gate or the slot while holding it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/match.h"

namespace mq::engine {

inline constexpr std::chrono::seconds kQueryTimeout{12};

// A release that runs once: when called, or when destroyed uncalled.
class Release {
 public:
  Release() = default;
  explicit Release(std::function<void()> fn) : fn_(std::move(fn)) {}
  Release(Release&& other) noexcept : fn_(std::exchange(other.fn_, nullptr)) {}
  Release& operator=(Release&& other) noexcept {
    if (this != &other) {
      (*this)();
      fn_ = std::exchange(other.fn_, nullptr);
    }
    return *this;
  }
  ~Release() { (*this)(); }
  void operator()() {
    if (auto fn = std::exchange(fn_, nullptr)) fn();
  }

 private:
  std::function<void()> fn_;
};

// A context with the release that ends its hold.
struct Admission {
  Context ctx;
  Release release;
};

class QuerySession {
 public:
  // Admits a user query: the parent with a 12 s deadline and the release that cancels it and
  // frees the gate. "QueryBusy" at once while another query holds the gate.
  Result<Admission> Begin(const Context& parent);
  // A cancellable child of parent whose cancel is kept as the home load's (replacing, without
  // calling, an earlier one).
  CancelableContext StartHome(const Context& parent);
  // Cancels the home load, if one was started. The handle stays; cancelling twice is harmless.
  void StopHome();
  // Returns once no user query holds the gate (at the latest after 12 s, with the deadline
  // error, or with the parent's cancellation). It never takes the gate, so a Begin running at
  // the same moment is never refused because of it.
  Status WaitForIdle(const Context& parent);

 private:
  std::mutex gateMu_;
  std::condition_variable gateFree_;
  bool held_ = false;  // guarded by gateMu_

  std::mutex mu_;  // guards homeCancel_ only
  std::optional<CancelFunc> homeCancel_;
};

class RequestScheduler {
 public:
  using HistoryLoad = std::function<Result<core::HistoryResult>(const Context&)>;

  // Waits for the slot. A user request (manual) passes no interrupt; an automatic one passes
  // the cancel of its request context, which a user request arriving later calls.
  Result<Release> AcquireRequest(const Context& ctx, bool manual,
                                 std::optional<CancelFunc> interrupt);
  // The slot as an automatic request: a child context that a user request may cancel, and a
  // release that frees the slot and then cancels that context.
  Result<Admission> AcquireAutomatic(const Context& ctx);
  // Manual: the slot with ctx itself as the request context. Automatic: AcquireAutomatic.
  Result<Admission> Acquire(const Context& ctx, bool manual);
  // Runs load under the slot, at most once at a time per key; callers of the same key share
  // the result. A user caller that joins a flight led by an automatic request counts as a
  // waiting user request: it interrupts the automatic holder and keeps automatic requests out
  // of the slot until the flight ends. The automatic leader of a flight a user has joined is
  // served as a user request, since that user waits for its load and for nothing else.
  Result<core::HistoryResult> History(const Context& ctx, const std::string& key, bool manual,
                                      const HistoryLoad& load);

  // For tests: the counters the slot is decided by.
  bool Busy() const;
  int ManualWaiting() const;
  // Requests waiting for the slot or for a flight.
  int Waiting() const;
  size_t Flights() const;

 private:
  struct Flight {
    bool manualLeader = false;
    // A user request waits for this flight: a leader still waiting for the slot takes it at
    // the user's priority and, holding it for that user, is not interrupted by other users.
    bool userJoined = false;
    bool done = false;
    std::optional<Result<core::HistoryResult>> result;
  };

  // Waits for the slot with lk held on entry and on return. `announced`: this caller has
  // already counted itself in manual_.
  Result<Release> acquireLocked(std::unique_lock<std::mutex>& lk, const Context& ctx, bool manual,
                                std::optional<CancelFunc> interrupt, bool announced);
  // Counts a user request in and interrupts the automatic holder (outside the lock).
  void announceLocked(std::unique_lock<std::mutex>& lk);
  // The slot for the automatic leader of flight, with lk held on entry and on return.
  Result<Admission> acquireLeaderLocked(std::unique_lock<std::mutex>& lk, const Context& ctx,
                                        Flight& flight);
  void signalLocked() { changed_.notify_all(); }
  Release releaseFor(bool manual);

  mutable std::mutex mu_;
  std::condition_variable changed_;  // the broadcast: every waiter looks again
  bool busy_ = false;
  int manual_ = 0;
  int waiting_ = 0;
  std::optional<CancelFunc> automaticCancel_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace mq::engine
