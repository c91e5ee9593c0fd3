/*
 * Crash times stay in arrival order, so expired ones leave from the front before the count meets
 * the limit.
 */
#include "platform/crash_window.h"

namespace mq::platform {

bool CrashWindow::Allow(Time now) {
  if (gaveUp_) return false;
  while (!crashes_.empty() && now - crashes_.front() >= window_) crashes_.pop_front();
  crashes_.push_back(now);
  gaveUp_ = static_cast<int>(crashes_.size()) > limit_;
  return !gaveUp_;
}

void CrashWindow::Reset() {
  crashes_.clear();
  gaveUp_ = false;
}

}  // namespace mq::platform
