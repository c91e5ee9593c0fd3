// The client-window monitor on X11: a thread with its own XCB connection that signals
// Changes for every change of the active window (_NET_ACTIVE_WINDOW) or the current desktop
// anywhere, and for every configure, map, unmap, destroy and state change of the watched
// window and of the frame the window manager put around it. The thread sleeps in poll() on
// the connection and an eventfd; Watch and Stop wake it through the eventfd.
//
// Thread-safety: Watch and Changes from any thread; Stop from any thread but the monitor's,
// any number of times, each call returning after the thread has ended.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/xcb_util.h"
#include "platform/window_monitor.h"

namespace mq::platform::x11 {

class XWindowMonitor : public WindowMonitor {
  struct PassKey {};

 public:
  // Returns once the thread listens. A display that cannot be opened gives a monitor that
  // never signals (the companion pass still runs on its timer); Listening() tells.
  static std::unique_ptr<XWindowMonitor> Start(const char* display = nullptr);
  explicit XWindowMonitor(PassKey);
  ~XWindowMonitor() override;

  Signal& Changes() override { return changes_; }
  void Watch(WindowId w) override;
  void Stop() override;
  bool Listening() const { return listening_; }

 private:
  void run();
  void select(xcb_window_t target);
  void wake();

  Signal changes_;
  std::atomic<WindowId> target_{0};
  std::atomic<bool> stop_{false};
  int wakeFd_ = -1;
  bool listening_ = false;
  std::unique_ptr<Connection> conn_;
  xcb_atom_t activeWindow_ = 0, currentDesktop_ = 0;
  xcb_atom_t watchedProps_[5] = {};
  // The thread's own: the window and frame it selected events on.
  xcb_window_t selected_ = 0, selectedFrame_ = 0;
  std::mutex stopMu_;
  std::thread thread_;
};

}  // namespace mq::platform::x11
