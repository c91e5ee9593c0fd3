// Global shortcuts: key combinations that reach the program whichever window has the focus.
//
// Shortcuts are given in the settings' normal form, "Ctrl+Shift+<A-Z>". Register fails with
// "ShortcutUnavailable" when another program holds the combination, and leaves what was
// registered before untouched, so a caller can register a new shortcut before releasing the
// old one.
//
// Thread-safety: every member is safe from any thread; actions run on the implementation's own
// thread and must not block (post to the UI thread instead).
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace mq::platform {

class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  virtual Status Register(const std::string& shortcut, std::function<void()> action) = 0;
  // Releases a registered shortcut; nothing for one that is not registered.
  virtual void Unregister(const std::string& shortcut) = 0;
  // Releases everything and stops delivering; idempotent.
  virtual void Stop() = 0;
};

}  // namespace mq::platform
