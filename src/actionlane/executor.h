// Executor: the lane on which an automation controller runs its one in-client action at a time.
//
// Start hands out the running action's context and a Session ticket. Every later step of the
// action shows its ticket (Current, Permit, Finish) and acts only while it is current. Stop,
// Block and Reset cancel the running context and make every earlier ticket worthless at once,
// so a task that wakes up late can never act for an action that was superseded. Permit counts
// the running action's attempts inside a time window.
//
// States: idle (nothing running), running (one action, its ticket current), blocked (Start
// refuses, nothing is current, until Reset). An action whose Start deadline passed keeps its
// ticket until Finish or a stop; only its context reports the deadline.
//
// Thread-safety: every member takes the lane's own mutex for its whole duration and never
// blocks otherwise; the cancel function is called with it held and only ends a context. An
// owner holding its own mutex may call the lane (owner lock before lane lock); the lane never
// calls back into its owner.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"

namespace mq::actionlane {

// The ticket of one started action: the lane's generation when it started. The zero ticket
// is never current.
struct Session {
  uint64_t generation = 0;
  bool operator==(const Session&) const = default;
};

class Executor {
 public:
  struct Started {
    Context ctx;      // the action's context; meaningless when !ok
    Session session;  // zero when !ok
    bool ok = false;
  };
  struct Granted {
    int attempt = 0;  // the count after this call
    bool ok = false;
  };

  // Permit measures its window on `clock`.
  explicit Executor(std::shared_ptr<Clock> clock = RealClock());
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Refused (nothing changes) while blocked. Otherwise stops the running action, starts a new
  // one under `parent` (cancellable only when timeout <= 0, else with that deadline) and
  // returns its context and ticket.
  Started Start(const Context& parent, Duration timeout);
  void Stop();
  // Blocks the lane and stops the running action.
  void Block();
  // Unblocks the lane and stops the running action.
  void Reset();
  bool Blocked() const;
  bool Current(Session session) const;
  // One more attempt for the running action: granted only while the ticket is current,
  // openedAt is set, window and maxAttempts are positive, at most `window` has passed since
  // openedAt and fewer than maxAttempts were granted. Refusals return the unchanged count.
  Granted Permit(Session session, MonoTime openedAt, Duration window, int maxAttempts);
  // Stops the lane only when `session` is still current, so that a superseded owner never
  // stops its successor.
  void Finish(Session session);

  // The lane's generation (for tests and diagnostics).
  uint64_t Generation() const;

 private:
  void stopLocked();
  bool currentLocked(Session session) const;

  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  uint64_t generation_ = 0;
  std::optional<CancelFunc> cancel_;
  bool blocked_ = false;
  int attempts_ = 0;
};

// A published due instant in RFC 3339. The zero instant (no countdown running) is written as
// the page expects it: "0001-01-01T00:00:00Z".
std::string FormatDue(WallTime due);

}  // namespace mq::actionlane
