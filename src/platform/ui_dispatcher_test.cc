#include "platform/ui_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mq::platform {
namespace {

// A UI thread of our own: it drains the dispatcher whenever woken, until stopped.
class UILoop {
 public:
  UILoop() {
    thread_ = std::thread([this] {
      dispatcher_ = std::make_unique<QueueDispatcher>([this] { wake(); });
      {
        std::lock_guard lock(mu_);
        ready_ = true;
      }
      cv_.notify_all();
      std::unique_lock lock(mu_);
      while (!stop_) {
        cv_.wait(lock, [&] { return stop_ || woken_; });
        woken_ = false;
        lock.unlock();
        dispatcher_->RunPending();
        lock.lock();
      }
      lock.unlock();
      dispatcher_->Close();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~UILoop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  QueueDispatcher& dispatcher() { return *dispatcher_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void wake() {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, woken_ = false, stop_ = false;
  std::unique_ptr<QueueDispatcher> dispatcher_;
  std::thread thread_;
};

TEST(UIDispatcherTest, RunSyncRunsOnUIThreadAndWaits) {
  UILoop loop;
  std::thread::id ranOn;
  int value = 0;
  EXPECT_TRUE(loop.dispatcher().RunSync([&] {
    ranOn = std::this_thread::get_id();
    value = 7;
  }));
  EXPECT_EQ(ranOn, loop.id());
  EXPECT_EQ(value, 7);  // visible at once: the call waited
  EXPECT_FALSE(loop.dispatcher().OnUIThread());
}

TEST(UIDispatcherTest, NestedRunSyncOnUIThreadRunsInline) {
  UILoop loop;
  std::vector<int> order;
  ASSERT_TRUE(loop.dispatcher().RunSync([&] {
    order.push_back(1);
    // Entered again from the UI thread (the hold pass does this): runs at once.
    EXPECT_TRUE(loop.dispatcher().OnUIThread());
    EXPECT_TRUE(loop.dispatcher().RunSync([&] { order.push_back(2); }));
    order.push_back(3);
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(UIDispatcherTest, ManyThreadsKeepOrderPerThread) {
  UILoop loop;
  std::vector<std::pair<int, int>> seen;  // touched only on the UI thread
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        if (i % 2) {
          loop.dispatcher().RunSync([&, i] { seen.emplace_back(t, i); });
        } else {
          loop.dispatcher().Post([&, t, i] { seen.emplace_back(t, i); });
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  loop.dispatcher().RunSync([] {});  // everything posted before is done
  std::vector<int> next(4, 0);
  loop.dispatcher().RunSync([&] {
    ASSERT_EQ(seen.size(), 200u);
    for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++);
  });
}

// The UI thread stops serving while it waits for a worker that is itself waiting in RunSync:
// closing releases the worker, so the UI thread's join finishes instead of deadlocking.
TEST(UIDispatcherTest, CloseReleasesWaitersSoUIThreadCanJoinThem) {
  auto dispatcher = std::make_unique<QueueDispatcher>(nullptr);  // this thread is the UI thread
  std::atomic<bool> entered{false};
  std::atomic<int> result{-1};
  bool ran = false;
  std::thread worker([&] {
    entered = true;
    result = dispatcher->RunSync([&] { ran = true; }) ? 1 : 0;
  });
  while (!entered) std::this_thread::yield();
  dispatcher->Close();
  worker.join();
  // Either the job was queued and dropped, or it arrived after the close; never run.
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(dispatcher->Post([] {}));
  EXPECT_TRUE(dispatcher->RunSync([] {}));  // the UI thread itself may still run its own work
}

}  // namespace
}  // namespace mq::platform
