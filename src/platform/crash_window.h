// How often the web process behind the pages may end before the shell stops reloading them.
//
// A page that crashes its process at once on every load must not be reloaded forever; a
// process that ends now and then over a long session (the system reclaiming memory, a driver
// fault) must be brought back every time. So only the crashes within the last `window` count:
// past `limit` of them the shell gives up until the user asks it to try again (Reset).
//
// Thread-safety: none; the shell uses it on the UI thread only.
#pragma once

#include <chrono>
#include <deque>

namespace mq::platform {

class CrashWindow {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit CrashWindow(int limit = 3, std::chrono::milliseconds window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}

  // Counts a crash at `now`. True when the pages may be reloaded; false once more than `limit`
  // crashes fell within the window (and for every crash after, until Reset).
  bool Allow(Time now);
  // The user asked to try again: nothing counts any more.
  void Reset();
  bool GaveUp() const { return gaveUp_; }

 private:
  int limit_;
  std::chrono::milliseconds window_;
  std::deque<Time> crashes_;
  bool gaveUp_ = false;
};

}  // namespace mq::platform
