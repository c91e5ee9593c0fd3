// Helpers shared by the engine's tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace mq::engine {

// Spins (yielding, bounded in real time) until pred holds: for a test to know that another
// thread has parked or finished, never to let time pass.
inline bool Eventually(const std::function<bool()>& pred) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace mq::engine
