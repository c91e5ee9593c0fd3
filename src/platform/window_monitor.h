// The client-window monitor: a signal for every change that may move or reveal the game
// client's window, so the companion pass can re-place the sidebar at once instead of waiting
// for its timer.
//
// Changes receives one wake-up per burst: a change of the foreground window anywhere, and the
// creation, showing, hiding, minimising, state and location changes of the watched window.
// A pending wake-up absorbs later ones.
//
// Thread-safety: Watch and Changes are safe from any thread. Stop may be called from any
// thread except the monitor's own, any number of times; every call returns after the
// monitor's thread has ended.
#pragma once

#include "base/channels.h"
#include "platform/desktop.h"

namespace mq::platform {

class WindowMonitor {
 public:
  virtual ~WindowMonitor() = default;
  virtual Signal& Changes() = 0;
  // The window whose own changes are signalled; 0 = none.
  virtual void Watch(WindowId w) = 0;
  virtual void Stop() = 0;
};

}  // namespace mq::platform
