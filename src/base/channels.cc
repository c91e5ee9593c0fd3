/*
 * Implements the non-template channels: a flag, a permit count and a set of pending bits, each
 * guarded by a mutex. Blocking calls on the first two go through WaitUntil, while Inbox waits on
 * its core directly and is woken by sources, timers and the context's end. Locks nest in one
 * direction, source or timerMu_ first and the core's mutex second.
 */
#include "base/channels.h"

#include <cstdio>
#include <cstdlib>

namespace mq {

// ---- Signal

void Signal::Notify() {
  {
    std::lock_guard lk(mu_);
    if (watchers_.notify()) return;  // a watching inbox takes the wake-up
    pending_ = true;
  }
  cv_.notify_one();
}

bool Signal::TryTake() {
  std::lock_guard lk(mu_);
  return std::exchange(pending_, false);
}

Status Signal::Wait(const Context& ctx) {
  std::unique_lock lk(mu_);
  // The flag is tested before the context, so a pending wake-up is delivered even when the context
  // has already ended.
  if (!WaitUntil(ctx, lk, cv_, [&] { return pending_; })) return ctx.Err();
  pending_ = false;
  return {};
}

void Signal::attach(std::weak_ptr<detail::InboxCore> core, uint64_t bit) {
  std::lock_guard lk(mu_);
  watchers_.add(core, bit);
  // A wake-up from before the watch moves to the inbox; left here, it could be taken a second time
  // through TryTake.
  if (std::exchange(pending_, false)) {
    if (auto c = core.lock()) c->set(bit);
  }
}

// ---- Semaphore

Status Semaphore::Acquire(const Context& ctx) {
  std::unique_lock lk(mu_);
  if (!WaitUntil(ctx, lk, cv_, [&] { return permits_ > 0; })) return ctx.Err();
  --permits_;
  return {};
}

bool Semaphore::TryAcquire() {
  std::lock_guard lk(mu_);
  if (permits_ <= 0) return false;
  --permits_;
  return true;
}

void Semaphore::Release() {
  {
    std::lock_guard lk(mu_);
    ++permits_;
  }
  cv_.notify_one();
}

int64_t Semaphore::Available() const {
  std::lock_guard lk(mu_);
  return permits_;
}

// ---- Inbox

Inbox::Inbox(Context ctx) : ctx_(std::move(ctx)), core_(std::make_shared<detail::InboxCore>()) {
  // Held weakly, so a late callback neither keeps the core alive nor touches a destroyed one.
  std::weak_ptr<detail::InboxCore> weak = core_;
  done_ = ctx_.OnDone([weak] {
    if (auto c = weak.lock()) {
      std::lock_guard lk(c->mu);
      c->cv.notify_all();
    }
  });
}

Inbox::~Inbox() {
  done_.Reset();
  std::lock_guard lk(timerMu_);
  for (auto& t : armed_) t.reset();
}

Inbox::Id Inbox::newId() {
  std::lock_guard lk(core_->mu);
  // Ids are bit positions in a 64-bit mask and are not reused, so the limit counts every Id ever
  // handed out.
  if (core_->nextId >= 64) {
    std::fprintf(stderr, "fatal: more than 64 sources on one Inbox\n");
    std::abort();
  }
  return core_->nextId++;
}

void Inbox::Post(Id event) {
  if (event < 64) core_->set(bitOf(event));
}

Inbox::Id Inbox::AddTimer() {
  Id id = newId();
  std::lock_guard lk(core_->mu);
  core_->timers |= bitOf(id);
  return id;
}

void Inbox::Arm(Id timer, Duration after) {
  std::lock_guard tl(timerMu_);
  uint64_t arming;
  {
    std::lock_guard lk(core_->mu);
    if (timer >= 64 || !(core_->timers & bitOf(timer))) return;
    // If the first arming is number 1 and a re-arm makes it 2, a callback still carrying 1 finds
    // the mismatch and leaves the new arming alone.
    arming = ++core_->armings[timer];
    core_->pending &= ~bitOf(timer);  // an expiry not yet taken belongs to the old arming
  }
  // Done after core_->mu is released, because the timer's callback locks it too.
  armed_[timer].reset();
  std::weak_ptr<detail::InboxCore> weak = core_;
  armed_[timer] = ctx_.clock()->AfterFunc(after, [weak, timer, arming] {
    auto c = weak.lock();
    if (!c) return;
    {
      std::lock_guard lk(c->mu);
      if (c->armings[timer] != arming) return;  // re-armed or disarmed since
      c->pending |= uint64_t{1} << timer;
    }
    c->cv.notify_all();
  });
}

void Inbox::ArmAt(Id timer, MonoTime due) { Arm(timer, due - ctx_.clock()->Monotonic()); }

void Inbox::Disarm(Id timer) {
  std::lock_guard tl(timerMu_);
  {
    std::lock_guard lk(core_->mu);
    if (timer >= 64 || !(core_->timers & bitOf(timer))) return;
    // Advancing the number also silences a callback that has started but not yet taken the lock.
    ++core_->armings[timer];
    core_->pending &= ~bitOf(timer);
  }
  armed_[timer].reset();
}

Result<Inbox::Events> Inbox::Wait() {
  std::unique_lock lk(core_->mu);
  // The context's end is checked under the same lock its callback takes, so it is never missed.
  while (core_->pending == 0 && !ctx_.Done()) core_->cv.wait(lk);
  // Pending bits stay set when the end wins; Poll ignores the context and can still collect them.
  if (ctx_.Done()) return ctx_.Err();
  return Events(std::exchange(core_->pending, 0));
}

Inbox::Events Inbox::Poll() {
  std::lock_guard lk(core_->mu);
  return Events(std::exchange(core_->pending, 0));
}

}  // namespace mq
