// The UI dispatcher: how work from other threads reaches the UI thread.
//
// RunSync runs a function on the UI thread and returns once it has run; called on the UI thread
// it runs the function at once, so code that is entered both from workers and from the UI
// thread itself (the hold pass) never waits for itself. Post queues a function and never waits.
//
// Nothing may leave the UI thread waiting for work that needs the UI thread: Close (called by
// the UI thread before it stops serving, e.g. before joining workers at shutdown) makes every
// waiting and later RunSync return false without running its function, so a worker blocked in
// RunSync cannot deadlock a UI thread that waits for that worker.
//
// QueueDispatcher is the portable core: a queue drained by RunPending on the UI thread, with a
// `wake` function that asks the UI loop to call RunPending soon (the GTK shell's wake adds an
// idle source). Tests drive RunPending themselves.
//
// Thread-safety: every member is safe from any thread; RunPending and Close belong to the UI
// thread (the thread that created the dispatcher).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mq::platform {

class UIDispatcher {
 public:
  virtual ~UIDispatcher() = default;
  virtual bool OnUIThread() const = 0;
  // Runs `fn` on the UI thread and waits for it; false (not run) once closed.
  virtual bool RunSync(const std::function<void()>& fn) = 0;
  // Queues `fn` for the UI thread; false (dropped) once closed.
  virtual bool Post(std::function<void()> fn) = 0;
};

class QueueDispatcher : public UIDispatcher {
 public:
  // The calling thread becomes the UI thread. `wake` is called (from any thread, without the
  // dispatcher's lock) after work was queued; it must not block.
  explicit QueueDispatcher(std::function<void()> wake);
  ~QueueDispatcher() override;

  bool OnUIThread() const override;
  bool RunSync(const std::function<void()>& fn) override;
  bool Post(std::function<void()> fn) override;

  // Runs what is queued now, in order. UI thread only.
  void RunPending();
  // Refuses further work and releases every waiter; queued work is dropped. Idempotent.
  void Close();

 private:
  struct Job {
    std::function<void()> fn;
    bool finished = false;  // ran, or was dropped by Close
    bool ran = false;
  };

  std::thread::id ui_;
  std::function<void()> wake_;
  std::mutex mu_;
  std::condition_variable done_;
  bool closed_ = false;
  std::deque<std::shared_ptr<Job>> queue_;
};

}  // namespace mq::platform
