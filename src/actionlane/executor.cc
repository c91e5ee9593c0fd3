/*
 * Moves the lane from one action to the next by raising a generation number. stopLocked raises it,
 * cancels whatever was running and zeroes the attempt count; Start does that first and then hands
 * out the new number as the ticket. Permit, Finish and Current compare a ticket with that number
 * through currentLocked. Both Locked helpers expect mu_ to be held already, because a std::mutex
 * must not be locked twice by one thread.
 */
#include "actionlane/executor.h"

#include "base/times.h"

namespace mq::actionlane {

// A null clock is replaced by the real one, so Permit can use clock_ without a check.
Executor::Executor(std::shared_ptr<Clock> clock) : clock_(clock ? std::move(clock) : RealClock()) {}

Executor::Started Executor::Start(const Context& parent, Duration timeout) {
  std::lock_guard lk(mu_);
  if (blocked_) return {};
  // Must come before the ticket is made: it takes a fresh lane from generation 0 to 1, so no
  // started action gets the zero ticket.
  stopLocked();
  CancelableContext c =
      timeout > Duration::zero() ? WithTimeout(parent, timeout) : WithCancel(parent);
  cancel_ = c.cancel;
  attempts_ = 0;
  return Started{std::move(c.ctx), Session{generation_}, true};
}

void Executor::Stop() {
  std::lock_guard lk(mu_);
  stopLocked();
}

void Executor::Block() {
  std::lock_guard lk(mu_);
  blocked_ = true;
  stopLocked();
}

void Executor::Reset() {
  std::lock_guard lk(mu_);
  blocked_ = false;
  stopLocked();
}

bool Executor::Blocked() const {
  std::lock_guard lk(mu_);
  return blocked_;
}

bool Executor::Current(Session session) const {
  std::lock_guard lk(mu_);
  return currentLocked(session);
}

Executor::Granted Executor::Permit(Session session, MonoTime openedAt, Duration window,
                                   int maxAttempts) {
  std::lock_guard lk(mu_);
  // Exactly `window` elapsed still passes. With a maximum of 3, the third call returns {3, true}
  // and the fourth {3, false}.
  if (!currentLocked(session) || openedAt == MonoTime{} || window <= Duration::zero() ||
      maxAttempts <= 0 || clock_->Monotonic() - openedAt > window || attempts_ >= maxAttempts) {
    return {attempts_, false};
  }
  return {++attempts_, true};
}

void Executor::Finish(Session session) {
  std::lock_guard lk(mu_);
  if (currentLocked(session)) stopLocked();
}

uint64_t Executor::Generation() const {
  std::lock_guard lk(mu_);
  return generation_;
}

void Executor::stopLocked() {
  ++generation_;
  if (cancel_) {
    (*cancel_)();
    cancel_.reset();
  }
  attempts_ = 0;
}

bool Executor::currentLocked(Session session) const {
  // cancel_ holds a value only while an action runs. Without that test, Session{1} would count as
  // current after a Stop on a fresh lane.
  return session.generation != 0 && session.generation == generation_ && cancel_.has_value() &&
         !blocked_;
}

std::string FormatDue(WallTime due) {
  if (due == WallTime{}) return "0001-01-01T00:00:00Z";
  return FormatRFC3339(due);
}

}  // namespace mq::actionlane
