/*
 * Implements cancellation as a tree of CancelState objects, each with an error, a callback list
 * and perhaps a deadline timer. A child registers a callback on its parent, so ending the parent
 * cancels the child, which runs the child's own callbacks in turn. CancelFunc, the timer and the
 * parent all end a context through cancel, and the first call fixes the error. Parent and timer
 * refer to the child weakly, and callbacks run with mu released so that they can call back into
 * the context.
 */
#include "base/context.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace mq {
namespace detail {

// Moves from kPending to kRunning to kDone, or from kPending to kRemoved. The canceller and
// remove() both decide under mu, so just one of them wins a pending record.
struct CallbackRecord {
  enum class State { kPending, kRunning, kDone, kRemoved };
  std::function<void()> fn;
  State state = State::kPending;  // guarded by the owning CancelState's mu
  std::thread::id runner;         // guarded; set while kRunning
  std::list<std::shared_ptr<CallbackRecord>>::iterator pos;  // valid while pending, not ended
};

struct CancelState : std::enable_shared_from_this<CancelState> {
  CancelState(std::shared_ptr<Clock> c, bool cancellable, std::optional<MonoTime> d)
      : clock(std::move(c)), cancellable(cancellable), deadline(d) {}

  const std::shared_ptr<Clock> clock;
  const bool cancellable;  // false for roots that never end
  const std::optional<MonoTime> deadline;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  std::list<std::shared_ptr<CallbackRecord>> callbacks;
  std::unique_ptr<Timer> timer;
  OnDoneRegistration parentLink;

  void cancel(const Error& e) {
    std::list<std::shared_ptr<CallbackRecord>> taken;
    std::unique_ptr<Timer> t;
    OnDoneRegistration link;
    {
      std::lock_guard lk(mu);
      if (done) return;  // a second canceller never waits for the first one's callbacks
      done = true;
      err = e;
      // Everything is moved out under the lock and used after it, because stopping a timer takes
      // the clock's lock and callbacks may lock mu again.
      taken.swap(callbacks);
      t = std::move(timer);
      link = std::move(parentLink);
    }
    cv.notify_all();
    if (t) t->Stop();
    // We may be running inside the parent's callback list: never wait here.
    link.Reset(/*wait=*/false);
    for (auto& rec : taken) {
      {
        std::lock_guard lk(mu);
        if (rec->state != CallbackRecord::State::kPending) continue;
        rec->state = CallbackRecord::State::kRunning;
        rec->runner = std::this_thread::get_id();
      }
      rec->fn();
      {
        std::lock_guard lk(mu);
        rec->state = CallbackRecord::State::kDone;
        rec->fn = nullptr;  // release what the callback captured
      }
      cv.notify_all();
    }
  }

  // Registers fn; returns a null record when the context had already ended (fn ran here).
  std::shared_ptr<CallbackRecord> add(std::function<void()>& fn) {
    auto rec = std::make_shared<CallbackRecord>();
    {
      std::lock_guard lk(mu);
      // Checked in the same locked section as the push, so a callback either lands in the list
      // before cancel takes it or runs below, and cannot be lost.
      if (!done) {
        rec->fn = std::move(fn);
        callbacks.push_back(rec);
        rec->pos = std::prev(callbacks.end());
        return rec;
      }
    }
    // fn was not moved from on this path, and running it unlocked lets it use the context.
    fn();
    return nullptr;
  }

  void remove(const std::shared_ptr<CallbackRecord>& rec, bool wait) {
    std::unique_lock lk(mu);
    switch (rec->state) {
      case CallbackRecord::State::kPending:
        rec->state = CallbackRecord::State::kRemoved;
        // After the end the list was handed to the canceller, which skips removed records.
        if (!done) callbacks.erase(rec->pos);
        rec->fn = nullptr;
        break;
      case CallbackRecord::State::kRunning:
        // A callback that drops its own registration would otherwise wait for itself forever.
        if (wait && rec->runner != std::this_thread::get_id()) {
          cv.wait(lk, [&] { return rec->state == CallbackRecord::State::kDone; });
        }
        break;
      default:
        break;
    }
  }
};

}  // namespace detail

// ---- OnDoneRegistration

OnDoneRegistration::OnDoneRegistration(std::weak_ptr<detail::CancelState> state,
                                       std::shared_ptr<detail::CallbackRecord> record)
    : state_(std::move(state)), record_(std::move(record)) {}

OnDoneRegistration::OnDoneRegistration(OnDoneRegistration&& other) noexcept
    : state_(std::move(other.state_)), record_(std::move(other.record_)) {}

OnDoneRegistration& OnDoneRegistration::operator=(OnDoneRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    record_ = std::move(other.record_);
  }
  return *this;
}

OnDoneRegistration::~OnDoneRegistration() { Reset(); }

void OnDoneRegistration::Reset(bool wait) {
  if (!record_) return;
  if (auto s = state_.lock()) s->remove(record_, wait);
  record_.reset();
  state_.reset();
}

// ---- Context

Context::Context() : Context(Background()) {}

Context Context::Background() { return Background(RealClock()); }

Context Context::Background(std::shared_ptr<Clock> clock) {
  return Context(std::make_shared<detail::CancelState>(std::move(clock), false, std::nullopt),
                 nullptr);
}

bool Context::Done() const {
  if (!state_->cancellable) return false;
  std::lock_guard lk(state_->mu);
  return state_->done;
}

Error Context::Err() const {
  if (!state_->cancellable) return {};
  std::lock_guard lk(state_->mu);
  return state_->err;
}

std::optional<MonoTime> Context::Deadline() const { return state_->deadline; }

std::optional<Duration> Context::Remaining() const {
  if (!state_->deadline) return std::nullopt;
  return std::max(Duration::zero(), *state_->deadline - state_->clock->Monotonic());
}

const std::shared_ptr<Clock>& Context::clock() const { return state_->clock; }

OnDoneRegistration Context::OnDone(std::function<void()> fn) const {
  // This context cannot end, so fn is dropped without being run or stored.
  if (!state_->cancellable) return {};
  auto rec = state_->add(fn);
  if (!rec) return {};
  return OnDoneRegistration(state_, std::move(rec));
}

void Context::Wait() const {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto w = std::make_shared<Waiter>();
  auto reg = OnDone([w] {
    std::lock_guard lk(w->mu);
    w->done = true;
    w->cv.notify_all();
  });
  // Declared after reg, so it unlocks first; reg's destructor may wait for a callback that still
  // needs this mutex.
  std::unique_lock lk(w->mu);
  w->cv.wait(lk, [&] { return w->done; });
}

void CancelFunc::operator()() const {
  if (state_) state_->cancel(Canceled());
}

namespace {

// Makes the child end with its parent's error. The link is released when the child ends,
// so a long-lived parent does not collect registrations of finished children.
void linkToParent(const Context& parent, const std::shared_ptr<detail::CancelState>& parentState,
                  const std::shared_ptr<detail::CancelState>& child) {
  if (!parentState->cancellable) return;
  std::weak_ptr<detail::CancelState> weakChild = child;
  std::weak_ptr<detail::CancelState> weakParent = parentState;
  OnDoneRegistration link = parent.OnDone([weakChild, weakParent] {
    auto c = weakChild.lock();
    auto p = weakParent.lock();
    if (!c || !p) return;
    Error e;
    {
      std::lock_guard lk(p->mu);
      e = p->err;
    }
    c->cancel(e);
  });
  // If the parent ended meanwhile, the callback above may have ended the child before the link was
  // stored. cancel has then already looked at an empty parentLink, so the link is released here
  // instead.
  std::unique_lock lk(child->mu);
  if (!child->done) {
    child->parentLink = std::move(link);
    return;
  }
  lk.unlock();
  link.Reset(/*wait=*/false);
}

}  // namespace

CancelableContext WithCancel(const Context& parent) {
  const auto& ps = parent.state_;
  auto child = std::make_shared<detail::CancelState>(ps->clock, true, ps->deadline);
  linkToParent(parent, ps, child);
  return {Context(child, parent.values_), CancelFunc(child)};
}

CancelableContext WithDeadline(const Context& parent, MonoTime deadline) {
  const auto& ps = parent.state_;
  std::optional<MonoTime> effective = deadline;
  // For a parent due in 10 s and a deadline 1 h away, Deadline() reports 10 s; the timer is still
  // set for 1 h, but the parent ends the child first.
  if (ps->deadline && *ps->deadline < deadline) effective = ps->deadline;
  auto child = std::make_shared<detail::CancelState>(ps->clock, true, effective);
  // Linked before the time left is checked, so if the parent has already ended, its error is kept
  // and the cancel below changes nothing.
  linkToParent(parent, ps, child);
  const Duration left = deadline - ps->clock->Monotonic();
  if (left <= Duration::zero()) {
    child->cancel(DeadlineExceeded());
  } else {
    std::weak_ptr<detail::CancelState> weakChild = child;
    auto timer = ps->clock->AfterFunc(left, [weakChild] {
      if (auto c = weakChild.lock()) c->cancel(DeadlineExceeded());
    });
    std::lock_guard lk(child->mu);
    // The child can end before its timer is stored; the local handle then stops the timer when it
    // is destroyed.
    if (!child->done) child->timer = std::move(timer);
  }
  return {Context(child, parent.values_), CancelFunc(child)};
}

CancelableContext WithDeadline(const Context& parent, WallTime deadline) {
  const auto& clock = parent.clock();
  // Converted once: a deadline 5 s ahead of Now() becomes 5 s of monotonic time, and later changes
  // to the wall clock do not move it.
  return WithDeadline(parent, clock->Monotonic() + (deadline - clock->Now()));
}

CancelableContext WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, parent.clock()->Monotonic() + timeout);
}

Context WithValueNode(const Context& parent, const void* key, std::any value) {
  // Puts a node in front of the parent's chain, which stays unchanged, so a repeated key hides the
  // older value.
  auto node = std::make_shared<const detail::ValueNode>(
      detail::ValueNode{parent.values_, key, std::move(value)});
  return Context(parent.state_, std::move(node));
}

Context Detached(const Context& ctx) {
  return Context(std::make_shared<detail::CancelState>(ctx.state_->clock, false, std::nullopt),
                 ctx.values_);
}

Status SleepFor(const Context& ctx, Duration d) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    void wake() {
      std::lock_guard lk(mu);
      woken = true;
      cv.notify_all();
    }
  };
  // Nothing to wait for: return at once on every clock (a fake one would otherwise park the
  // caller until the next Advance).
  if (ctx.Done() || d <= Duration::zero()) return ctx.Err();
  // Shared with both callbacks, because stopping the timer does not wait for one that is running,
  // and it may lock mu after this function returns.
  auto w = std::make_shared<Waiter>();
  auto timer = ctx.clock()->AfterFunc(d, [w] { w->wake(); });
  auto reg = ctx.OnDone([w] { w->wake(); });
  {
    std::unique_lock lk(w->mu);
    w->cv.wait(lk, [&] { return w->woken; });
  }
  // The wake does not say who caused it, so the context decides: null after a plain timeout, its
  // error if it has ended by now.
  return ctx.Err();
}

}  // namespace mq
