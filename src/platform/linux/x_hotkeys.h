// Global shortcuts on X11: a passive key grab on the root window (XGrabKey's request through
// XCB), once for each Caps Lock / Num Lock variant of the combination, since the server
// matches modifiers exactly. A grab another client holds comes back as BadAccess on the
// checked request: the variants already taken are released again and the registration fails.
// One thread with its own connection waits in poll() for the key presses; Stop wakes it
// through an eventfd.
//
// Thread-safety: as GlobalHotkeys.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/hotkeys.h"
#include "platform/linux/xcb_util.h"

namespace mq::platform::x11 {

class XHotkeys : public GlobalHotkeys {
 public:
  // `display` nullptr: $DISPLAY. Fails when the display cannot be opened.
  static Result<std::unique_ptr<XHotkeys>> Start(const char* display = nullptr);
  XHotkeys();
  ~XHotkeys() override;

  Status Register(const std::string& shortcut, std::function<void()> action) override;
  void Unregister(const std::string& shortcut) override;
  void Stop() override;

 private:
  struct Combo {
    uint8_t keycode = 0;
    uint16_t modifiers = 0;
    auto operator<=>(const Combo&) const = default;
  };
  std::optional<Combo> parse(const std::string& shortcut);
  void ungrab(const Combo& c);
  void run();

  std::unique_ptr<Connection> conn_;
  uint16_t numLock_ = 0;
  std::mutex mu_;
  std::map<Combo, std::function<void()>> actions_;  // guarded by mu_
  std::map<std::string, Combo> names_;              // guarded by mu_
  std::atomic<bool> stop_{false};
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace mq::platform::x11
