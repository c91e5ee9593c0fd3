// Context: cancellation, deadlines and request-scoped values.
//
// A Context is a cheap handle. Root contexts come from Context::Background(clock); children
// from WithCancel, WithTimeout, WithDeadline and WithValue. A child ends when its parent
// ends (with the parent's error), never the reverse. Deadlines fire through the context's
// Clock, so under FakeClock a deadline passes only when the test advances time.
//
// OnDone(fn) runs fn exactly once when the context ends: on the cancelling thread, or at
// once on the registering thread when it has already ended. The returned registration
// unregisters when destroyed; if the callback is running on another thread at that moment,
// the destructor waits for it to finish (as std::stop_callback does), unless it is destroyed
// from inside the callback itself. Callbacks must not block and must not take a lock that a
// canceller may hold. Cancelling never blocks: a second canceller returns at once, without
// waiting for the callbacks the first one is running.
//
// Thread-safety: every member is safe to call from any thread.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"

namespace mq {

namespace detail {
struct CancelState;
struct CallbackRecord;
struct ValueNode {
  std::shared_ptr<const ValueNode> parent;
  const void* key;
  std::any value;
};
}  // namespace detail

// The key of a context value: its identity is its address. Declare one per value kind,
// usually as a function-local or namespace-scope static.
template <class T>
class ContextKey {
 public:
  ContextKey() = default;
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
};

class [[nodiscard]] OnDoneRegistration {
 public:
  OnDoneRegistration() = default;
  OnDoneRegistration(OnDoneRegistration&& other) noexcept;
  OnDoneRegistration& operator=(OnDoneRegistration&& other) noexcept;
  ~OnDoneRegistration();

  // Unregisters now. With `wait`, a callback running on another thread is waited for.
  void Reset(bool wait = true);

 private:
  friend class Context;
  friend struct detail::CancelState;
  OnDoneRegistration(std::weak_ptr<detail::CancelState> state,
                     std::shared_ptr<detail::CallbackRecord> record);
  std::weak_ptr<detail::CancelState> state_;
  std::shared_ptr<detail::CallbackRecord> record_;
};

class Context {
 public:
  // Background() with the process clock.
  Context();
  // A root context that never ends.
  static Context Background();
  static Context Background(std::shared_ptr<Clock> clock);

  bool Done() const;
  // Null while running; Canceled() or DeadlineExceeded() once ended.
  Error Err() const;
  // The earliest deadline of this context and its ancestors, in monotonic time.
  std::optional<MonoTime> Deadline() const;
  // Time left until the deadline (never negative), or nullopt without one.
  std::optional<Duration> Remaining() const;
  const std::shared_ptr<Clock>& clock() const;

  OnDoneRegistration OnDone(std::function<void()> fn) const;

  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    for (const detail::ValueNode* n = values_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == &key) return std::any_cast<T>(&n->value);
    }
    return nullptr;
  }

  // Blocks until the context ends.
  void Wait() const;

 private:
  friend struct CancelableContext WithCancel(const Context&);
  friend struct CancelableContext WithDeadline(const Context&, MonoTime);
  friend Context WithValueNode(const Context&, const void*, std::any);
  friend Context Detached(const Context&);
  Context(std::shared_ptr<detail::CancelState> state,
          std::shared_ptr<const detail::ValueNode> values)
      : state_(std::move(state)), values_(std::move(values)) {}

  std::shared_ptr<detail::CancelState> state_;
  std::shared_ptr<const detail::ValueNode> values_;
};

// Ends the context it was made with (and its descendants) with Canceled(). Idempotent.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend struct CancelableContext WithCancel(const Context&);
  friend struct CancelableContext WithDeadline(const Context&, MonoTime);
  explicit CancelFunc(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CancelState> state_;
};

struct CancelableContext {
  Context ctx;
  CancelFunc cancel;
};

CancelableContext WithCancel(const Context& parent);
// Ends with DeadlineExceeded() once the parent's clock reaches `deadline` (monotonic).
CancelableContext WithDeadline(const Context& parent, MonoTime deadline);
// An absolute wall-clock deadline, converted through the parent's clock.
CancelableContext WithDeadline(const Context& parent, WallTime deadline);
CancelableContext WithTimeout(const Context& parent, Duration timeout);

Context WithValueNode(const Context& parent, const void* key, std::any value);
template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return WithValueNode(parent, &key, std::any(std::move(value)));
}

// A context with the same values and clock that neither ends with `ctx` nor has its
// deadline: for work that must outlive the caller that started it.
Context Detached(const Context& ctx);

// Waits `d` on the context's clock; the context's error if it ended first. A zero or negative
// `d` returns at once (with the context's error if it has already ended).
Status SleepFor(const Context& ctx, Duration d);

}  // namespace mq
