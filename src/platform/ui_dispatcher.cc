#include "platform/ui_dispatcher.h"

#include <utility>

namespace mq::platform {

QueueDispatcher::QueueDispatcher(std::function<void()> wake)
    : ui_(std::this_thread::get_id()), wake_(std::move(wake)) {}

QueueDispatcher::~QueueDispatcher() { Close(); }

bool QueueDispatcher::OnUIThread() const { return std::this_thread::get_id() == ui_; }

bool QueueDispatcher::RunSync(const std::function<void()>& fn) {
  if (OnUIThread()) {
    // Closed or not, the UI thread itself may always run its own work.
    fn();
    return true;
  }
  auto job = std::make_shared<Job>();
  // The caller waits until the job has finished, so borrowing `fn` is safe.
  job->fn = [&fn] { fn(); };
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(job);
  }
  if (wake_) wake_();
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return job->finished; });
  return job->ran;
}

bool QueueDispatcher::Post(std::function<void()> fn) {
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(job));
  }
  if (wake_) wake_();
  return true;
}

void QueueDispatcher::RunPending() {
  std::deque<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(queue_);
  }
  for (auto& job : jobs) {
    job->fn();
    {
      std::lock_guard lock(mu_);
      job->ran = true;
      job->finished = true;
      job->fn = nullptr;  // a borrowed function must not outlive its waiter's frame
    }
    done_.notify_all();
  }
}

void QueueDispatcher::Close() {
  std::deque<std::shared_ptr<Job>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    for (auto& job : dropped) job->finished = true;
  }
  done_.notify_all();
}

}  // namespace mq::platform
