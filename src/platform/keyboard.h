// The raw keyboard: press and release of the few keys the hold key may be, straight from the
// input devices, plus a note on every change of the foreground window.
//
// The source is passive: it grabs nothing and swallows no key; every key still reaches the
// focused program. It looks only at the supported keys and drops every other key event unseen,
// so no other key is ever reported or recorded. Keys are named by their Windows virtual-key
// numbers (the settings' names map to them); Backquote is the physical key left of 1, found
// by its position, whatever the layout prints on it. Generated key events (from input
// injection) are dropped as well, unless an implementation's test-only option admits them.
//
// Thread-safety: Start once; the handlers run on the source's own thread and must not block.
// KeyDown is safe from any thread. Stop is safe from any thread and idempotent, and does not
// wait; the destructor waits for the source's thread to end.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace mq::platform {

inline constexpr uint32_t kKeyBackquote = 0xC0;
inline constexpr uint32_t kKeyF8 = 0x77;
inline constexpr uint32_t kKeyF9 = 0x78;
inline constexpr uint32_t kKeyF10 = 0x79;

struct KeyboardHandlers {
  // A press (`down`) or release of one of the supported keys. Auto-repeat may deliver several
  // presses in a row.
  std::function<void(uint32_t key, bool down)> key;
  // The foreground window changed.
  std::function<void()> foreground;
};

class KeyboardSource {
 public:
  virtual ~KeyboardSource() = default;
  // Starts delivering and returns once the source is listening; "HoldUnavailable" when the
  // input system offers no way to listen.
  virtual Status Start(KeyboardHandlers handlers) = 0;
  virtual void Stop() = 0;
  // True when the key is physically held now (asks the keyboard state, not the events).
  virtual bool KeyDown(uint32_t key) = 0;
};

}  // namespace mq::platform
