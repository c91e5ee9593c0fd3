// TaskGroup: owns the threads of the tasks it starts.
//
// Each task runs fn(ctx) on a thread of its own, under the group's context. Finished threads
// are joined as tasks finish (each finishing task joins the one that finished before it), so
// at most one finished thread waits to be joined at any time. Shutdown() cancels the group's
// context and joins every task; the destructor does the same. Nothing is ever detached.
//
// Thread-safety: all members are safe from any thread, except that Wait() and Shutdown() must
// not be called from inside one of the group's own tasks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace mq {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent = Context::Background());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts a task; false (and fn is not run) once Shutdown has begun.
  bool Go(std::function<void(const Context&)> fn);

  const Context& context() const { return ctx_; }
  void Cancel() { cancel_(); }
  // Waits until every task started so far has finished and its thread is joined.
  void Wait();
  // Cancels the context, refuses new tasks and joins every task.
  void Shutdown();

  // Tasks started and not yet finished.
  size_t Active() const;
  // Threads not yet joined: running ones plus at most one finished one.
  size_t Unjoined() const;

 private:
  void finished(uint64_t id);

  Context ctx_;
  CancelFunc cancel_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool closed_ = false;
  uint64_t nextId_ = 0;
  std::map<uint64_t, std::thread> running_;
  std::thread zombie_;  // the last finished thread, joined by the next one to finish
};

// Tasks of every TaskGroup of the process started and not yet finished; the performance
// report's task figure.
size_t LiveTaskCount();

}  // namespace mq
